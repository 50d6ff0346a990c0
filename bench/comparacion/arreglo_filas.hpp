// Todas las filas de la tabla en un arreglo anónimo, una tras otra: fila i en i × ancho.
#pragma once

#include <cstdint>
#include <string>

#include "comparacion/region.hpp"

namespace zelvar::comparacion {

struct ArregloFilas {
    Region region;
    std::uint64_t filas = 0;
    std::uint32_t ancho = 0;
};

// Lee la tabla de `ruta_tabla` entera en un arreglo nuevo (de paso deja el fichero en la caché
// de páginas). Falla con std::runtime_error si la tabla no se puede leer.
ArregloFilas cargar_arreglo(const std::string& ruta_tabla);

}  // namespace zelvar::comparacion
