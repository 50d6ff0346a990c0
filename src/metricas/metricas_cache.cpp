/*
 * Publishes a cache header, already read into ValoresCache, as five one-sample families, each
 * labelled with the fingerprint as 16 zero-padded hex digits.
 */
#include "metricas/metricas_cache.hpp"

#include "comun/formatear.hpp"

namespace zelvar {

void escribir_cache(TextoPrometheus& t, const ValoresCache& v) {
    const std::string h = formatear("{:016x}", v.huella);
    // Emits the HELP and TYPE lines followed by a single sample, so every family here carries
    // exactly one series.
    const auto una = [&](std::string_view nombre, std::string_view tipo, std::string_view ayuda, std::uint64_t valor) {
        t.familia(nombre, tipo, ayuda);
        t.muestra(nombre, {{"huella", h}}, valor);
    };
    una("zelvar_cache_aciertos_total", "counter",
        "Filas que las búsquedas de los clientes encontraron en la caché compartida (desde que se creó el fichero).",
        v.aciertos);
    una("zelvar_cache_fallos_total", "counter",
        "Filas que las búsquedas de los clientes no encontraron en la caché compartida (desde que se creó el fichero).",
        v.fallos);
    una("zelvar_cache_insertadas_total", "counter", "Filas escritas en la caché compartida (desde que se creó el fichero).",
        v.insertadas);
    // Capacity is sets times ways: 1024 sets of 8 ways give 8192 rows.
    una("zelvar_cache_capacidad_filas", "gauge", "Filas que caben en la caché compartida.", v.conjuntos * v.vias);
    una("zelvar_cache_conjuntos", "gauge", "Conjuntos de 8 vías de la caché compartida.", v.conjuntos);
}

}  // namespace zelvar
