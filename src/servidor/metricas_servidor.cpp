/*
 * Renders the server counters and the table identity as Prometheus text, each family declaration
 * followed by its samples, and derives the health answer from the listening indicator.
 */
#include "servidor/metricas_servidor.hpp"

#include <string_view>

#include "metricas/comunes.hpp"
#include "metricas/texto_prometheus.hpp"

namespace zelvar {
namespace {

// Index i labels peticiones[i], so this order must follow the response state codes counted by
// MetricasServidor::contestada; reordering it would mislabel the counts.
constexpr std::array<std::string_view, 7> ESTADOS = {
    "OK", "MAGIA_DISTINTA", "VERSION_DISTINTA", "OPERACION_DESCONOCIDA", "DEMASIADAS_FILAS", "FILA_FUERA_DE_TABLA",
    "SIN_ORIGEN"};

}  // namespace

std::string metricas_del_servidor(const MetricasServidor& m, const InfoTabla& info, bool en_memoria) {
    TextoPrometheus t;
    escribir_comunes(t, info.huella);
    t.familia("zelvar_servidor_filas_total", "counter", "Filas enviadas en respuestas FILAS completas.");
    t.muestra("zelvar_servidor_filas_total", {}, m.filas.leer());
    t.familia("zelvar_servidor_enviados_bytes_total", "counter", "Bytes enviados a los clientes.");
    t.muestra("zelvar_servidor_enviados_bytes_total", {}, m.bytes.leer());
    t.familia("zelvar_servidor_peticiones_total", "counter", "Peticiones contestadas, por estado de respuesta.");
    // One sample per state, all under the same family, told apart only by the estado label.
    for (std::size_t i = 0; i < ESTADOS.size(); ++i) {
        t.muestra("zelvar_servidor_peticiones_total", {{"estado", ESTADOS[i]}}, m.peticiones[i].leer());
    }
    t.familia("zelvar_servidor_conexiones_abiertas", "gauge", "Conexiones de clientes abiertas.");
    t.muestra("zelvar_servidor_conexiones_abiertas", {}, m.conexiones_abiertas.leer());
    t.familia("zelvar_servidor_reunion_duracion_seconds", "histogram",
              "Duración de la reunión de un bloque de filas por los hilos recolectores.");
    t.histograma("zelvar_servidor_reunion_duracion_seconds", {}, m.reunion);
    t.familia("zelvar_servidor_tabla_filas", "gauge", "Filas de la tabla servida.");
    t.muestra("zelvar_servidor_tabla_filas", {}, info.filas);
    t.familia("zelvar_servidor_tabla_ancho_bytes", "gauge", "Bytes por fila de la tabla servida.");
    // The width and the in-memory flag are made std::uint64_t explicitly, like the other sample
    // values.
    t.muestra("zelvar_servidor_tabla_ancho_bytes", {}, std::uint64_t{info.ancho});
    t.familia("zelvar_servidor_tabla_en_memoria", "gauge", "1 si la tabla se sirve de una copia en memoria propia.");
    t.muestra("zelvar_servidor_tabla_en_memoria", {}, std::uint64_t{en_memoria ? 1u : 0u});
    return t.texto();
}

Salud salud_del_servidor(const MetricasServidor& m) {
    // Only the exact value 1 counts as healthy; any other reading gives the fixed reason text.
    if (m.escuchando.leer() == 1) return Salud{true, ""};
    return Salud{false, "el servidor no acepta conexiones"};
}

}  // namespace zelvar
