// Lo que la comparación lee de la caché compartida de zelvar: qué filas tiene y lo que cuentan sus
// contadores en los turnos de zelvar de una medida en rondas. El fichero se abre y se lee con las
// piezas del cliente (cliente/cache/cache_filas.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "comparacion/procesos.hpp"

namespace zelvar::comparacion {

// El fichero de caché de la tabla de huella `huella` en la carpeta `dir`, abierto y validado como
// lo abre un cliente (compartido: los observadores de turnos se copian). Falla con
// std::runtime_error si no es una caché válida.
std::shared_ptr<const CacheFilas> abrir_cache(const std::string& dir, std::uint64_t huella);

// Los ids de las filas que `cache` tiene en ranuras estables, en orden ascendente. Se llama sin
// nadie escribiendo en la caché.
std::vector<std::uint32_t> filas_en_cache(const CacheFilas& cache);

// Filas que caben en `cache` (conjuntos × 8).
inline std::uint64_t capacidad_de(const CacheFilas& cache) { return cache.num_conjuntos * VIAS; }

// Aciertos y fallos que la caché contó en un turno (o en varios, sumados).
struct CuentaCache {
    std::uint64_t aciertos = 0;
    std::uint64_t fallos = 0;

    CuentaCache& operator+=(const CuentaCache& otra) {
        aciertos += otra.aciertos;
        fallos += otra.fallos;
        return *this;
    }
    // Aciertos entre filas pedidas (aciertos + fallos), en %; 0 si no se pidió ninguna.
    double porcentaje_aciertos() const;
};

// Qué hacer con la cuenta de la caché en el turno número `turno`.
using AnotarCuentaCache = std::function<void(std::size_t turno, const CuentaCache& en_turno)>;

// Un observador para medir_rondas con `turnos`: antes y después de cada turno de uno de los
// `sistemas` (los de zelvar que usan esa caché; por defecto el 0) lee los contadores de `cache`
// y pasa a `anotar` lo que la caché contó entre medias; los turnos de los demás sistemas no
// leen nada.
ObservadorTurno observar_cache_en_turnos(std::shared_ptr<const CacheFilas> cache, const std::vector<Turno>& turnos,
                                         AnotarCuentaCache anotar, const std::vector<std::size_t>& sistemas = {0});

}  // namespace zelvar::comparacion
