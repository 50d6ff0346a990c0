/*
 * Measures the shared cache's hits and misses per turn by reading its file header before and after
 * each turn.
 */
#include "comparacion/cache_en_turnos.hpp"

#include <algorithm>
#include <utility>

#include "comparacion/cache_compartida.hpp"

namespace zelvar::comparacion {

double CuentaCache::porcentaje_aciertos() const {
    const auto pedidas = static_cast<double>(aciertos + fallos);
    // With 30 hits and 10 misses this gives 75.0. With no lookups it gives 0 instead of dividing
    // by zero.
    return pedidas > 0 ? 100.0 * static_cast<double>(aciertos) / pedidas : 0.0;
}

ObservadorTurno observar_cache_en_turnos(const std::string& ruta_cache, const std::vector<Turno>& turnos,
                                         AnotarCuentaCache anotar, const std::vector<std::size_t>& sistemas) {
    return [ruta_cache, turnos, sistemas, anotar = std::move(anotar), antes = ContadoresCacheLeidos{}](
               std::size_t turno, bool empieza) mutable {
        if (std::find(sistemas.begin(), sistemas.end(), turnos[turno].sistema) == sistemas.end()) return;
        const ContadoresCacheLeidos ahora = leer_contadores_cache(ruta_cache);
        if (empieza) {
            // The start snapshot is kept in the lambda's own state, and the end of the turn
            // subtracts it.
            antes = ahora;
            return;
        }
        anotar(turno, {ahora.aciertos - antes.aciertos, ahora.fallos - antes.fallos});
    };
}

}  // namespace zelvar::comparacion
