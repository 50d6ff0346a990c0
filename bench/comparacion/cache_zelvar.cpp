/*
 * Does the same per-turn cache accounting and row listing as the file-based versions, but works on
 * a cache already opened with abrir_cache_existente and shared by pointer. Counters therefore come
 * from the mapping instead of a fresh header read.
 */
#include "comparacion/cache_zelvar.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zelvar::comparacion {

std::shared_ptr<const CacheFilas> abrir_cache(const std::string& dir, std::uint64_t huella) {
    const std::string ruta = ruta_cache_en(dir, huella);
    auto cache = std::make_shared<CacheFilas>();
    // Any result other than Apertura::valida, such as a missing file, becomes an exception naming
    // the path.
    if (abrir_cache_existente(ruta, huella, *cache) != Apertura::valida) {
        throw std::runtime_error(ruta + " no es un fichero de caché de filas válido");
    }
    // The shared pointer lets the returned cache outlive this call and be held by the observer
    // below.
    return cache;
}

std::vector<std::uint32_t> filas_en_cache(const CacheFilas& cache) {
    std::vector<std::uint32_t> filas;
    for (std::uint64_t k = 0; k < cache.num_conjuntos; ++k) {
        for (const Ranura& r : cache.conjuntos[k].ranuras) {
            // Only settled slots count. Key 0 is empty, an odd sequence is a write in progress,
            // and stored keys are the row id plus one.
            if (r.clave != 0 && r.secuencia % 2 == 0) filas.push_back(static_cast<std::uint32_t>(r.clave - 1));
        }
    }
    std::sort(filas.begin(), filas.end());
    return filas;
}

double CuentaCache::porcentaje_aciertos() const {
    const auto pedidas = static_cast<double>(aciertos + fallos);
    return pedidas > 0 ? 100.0 * static_cast<double>(aciertos) / pedidas : 0.0;
}

ObservadorTurno observar_cache_en_turnos(std::shared_ptr<const CacheFilas> cache, const std::vector<Turno>& turnos,
                                         AnotarCuentaCache anotar, const std::vector<std::size_t>& sistemas) {
    return [cache = std::move(cache), turnos, sistemas, anotar = std::move(anotar), antes = ContadoresCache{}](
               std::size_t turno, bool empieza) mutable {
        if (std::find(sistemas.begin(), sistemas.end(), turnos[turno].sistema) == sistemas.end()) return;
        const ContadoresCache ahora = leer_contadores(*cache);
        if (empieza) {
            antes = ahora;
            return;
        }
        anotar(turno, {ahora.aciertos - antes.aciertos, ahora.fallos - antes.fallos});
    };
}

}  // namespace zelvar::comparacion
