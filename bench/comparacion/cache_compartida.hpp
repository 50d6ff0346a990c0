// Lo que la comparación lee de un fichero de caché de filas: qué filas tiene y sus contadores.
// La ruta del fichero es la de ruta_cache_en (cliente/cache/cache_filas.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvar::comparacion {

// Los ids de las filas que el fichero de caché de `ruta` tiene en ranuras estables, en orden
// ascendente. Se llama sin nadie escribiendo en la caché. Falla con std::runtime_error si el
// fichero no es una caché válida.
std::vector<std::uint32_t> filas_en_cache(const std::string& ruta);

struct ContadoresCacheLeidos {
    std::uint64_t aciertos = 0;
    std::uint64_t fallos = 0;
    std::uint64_t insertadas = 0;
    std::uint64_t capacidad = 0;  // filas que caben (conjuntos × 8)
};

// Los contadores y la capacidad de la cabecera del fichero de caché de `ruta`. Falla con std::runtime_error si
// no se puede leer la cabecera.
ContadoresCacheLeidos leer_contadores_cache(const std::string& ruta);

}  // namespace zelvar::comparacion
