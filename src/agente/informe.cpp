/*
 * Logs, about once a minute, where the agent's rows came from. informe_por_minuto sleeps in short
 * slices so a stop request is noticed quickly, then calls informar. informar reads cumulative
 * counters, subtracts the totals saved in EstadoInforme and writes a line through texto_de_informe
 * only when the period served rows. The saved totals carry over from one period to the next.
 */
#include "agente/informe.hpp"

#include <cerrno>
#include <ctime>

#include "comun/registrar.hpp"

namespace zelvar {
namespace {

std::uint64_t cuenta_cache(const Agente& a) {
    // Cache rows are the hits counted in the shared cache's own counters plus the rows the agent
    // counts itself in filas_desde_cache.
    return leer_contadores(a.cache).aciertos + a.filas_desde_cache.load();
}

// Una siesta; una señal la reanuda con lo que falte y cualquier otro fallo la da por hecha.
void dormir(std::chrono::milliseconds siesta) {
    // Splits milliseconds into seconds and nanoseconds, e.g. 1500 ms becomes {1, 500000000}.
    timespec resto{static_cast<time_t>(siesta.count() / 1000), static_cast<long>(siesta.count() % 1000) * 1'000'000};
    while (::nanosleep(&resto, &resto) != 0 && errno == EINTR) {
    }
}

}  // namespace

std::string texto_de_informe(std::uint64_t desde_cache, std::uint64_t del_servidor, std::uint64_t insertadas,
                             std::uint64_t leidas_del_disco) {
    // A zero sum would divide by zero; informar never calls with one. Example: 30 from cache and
    // 10 from the server give 75 %.
    const double porcentaje =
        static_cast<double>(desde_cache) * 100.0 / (static_cast<double>(desde_cache) + static_cast<double>(del_servidor));
    return formatear(
        "último minuto: {} filas desde la caché, {} del servidor ({:.0f} % de aciertos); caché con {} insertadas en "
        "total; {} leídas del disco",
        desde_cache, del_servidor, porcentaje, insertadas, leidas_del_disco);
}

void informar(const Agente& a, EstadoInforme& e) {
    const std::uint64_t cache = cuenta_cache(a);
    const std::uint64_t servidor = a.filas_del_servidor.load();
    // A period with no rows served writes nothing.
    if (cache + servidor != e.anterior_cache + e.anterior_servidor) {
        try {
            escribir_linea(stdout, texto_de_informe(cache - e.anterior_cache, servidor - e.anterior_servidor,
                                                    leer_contadores(a.cache).insertadas, a.disco.filas_leidas.load()));
        } catch (...) {
            // If building or writing the line throws, a lost-line mark is written instead, so the
            // report thread keeps running.
            escribir_linea_perdida(stdout);
        }
    }
    // Updated even when nothing was written, so the next period counts only its own rows.
    e.anterior_cache = cache;
    e.anterior_servidor = servidor;
}

void informe_por_minuto(std::stop_token parada, const Agente& a, int siestas, std::chrono::milliseconds siesta) {
    // The baseline is the cache hits already counted, so hits in a reused cache are not reported.
    // The server baseline starts at zero.
    EstadoInforme estado{leer_contadores(a.cache).aciertos, 0};
    while (!parada.stop_requested()) {
        // When a stop is requested the sleeps end early, and informar still runs once as the final
        // report.
        for (int i = 0; i < siestas && !parada.stop_requested(); ++i) dormir(siesta);
        informar(a, estado);
    }
}

}  // namespace zelvar
