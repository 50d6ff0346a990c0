/*
 * Builds the agent's Prometheus text and its health answer. metricas_del_agente writes the common
 * metrics, rows served by origin, requests by response status, latency histograms, network state
 * and the shared cache's counters. manejadores_del_agente binds both functions to a reference to
 * the Agente, so each scrape reads live state. The Agente must outlive the metrics endpoint.
 */
#include "agente/metricas_agente.hpp"

#include <array>
#include <string_view>

#include "comun/formatear.hpp"
#include "metricas/comunes.hpp"
#include "metricas/metricas_cache.hpp"
#include "metricas/texto_prometheus.hpp"

namespace zelvar {
namespace {

// The order matters: ESTADOS[i] labels a.metricas.peticiones[i], so the position of each name must
// match the status index used when counting.
constexpr std::array<std::string_view, 7> ESTADOS = {
    "OK", "MAGIA_DISTINTA", "VERSION_DISTINTA", "OPERACION_DESCONOCIDA", "DEMASIADAS_FILAS", "FILA_FUERA_DE_TABLA",
    "SIN_ORIGEN"};
// Indexed like a.metricas.latencia: cache, then server, then disk.
constexpr std::array<std::string_view, ORIGENES> NOMBRES_ORIGEN = {"cache", "servidor", "disco"};

void filas_y_peticiones(TextoPrometheus& t, const Agente& a) {
    t.familia("zelvar_agente_filas_total", "counter", "Filas servidas a peticiones locales, por origen.");
    // Brace initialisation to std::uint64_t selects the integer sample overload and rejects any
    // narrowing conversion.
    t.muestra("zelvar_agente_filas_total", {{"origen", "cache"}}, std::uint64_t{a.filas_desde_cache.load()});
    t.muestra("zelvar_agente_filas_total", {{"origen", "servidor"}}, std::uint64_t{a.filas_del_servidor.load()});
    t.muestra("zelvar_agente_filas_total", {{"origen", "disco"}}, std::uint64_t{a.disco.filas_leidas.load()});
    t.familia("zelvar_agente_peticiones_total", "counter", "Peticiones locales contestadas, por estado de respuesta.");
    for (std::size_t i = 0; i < ESTADOS.size(); ++i) {
        t.muestra("zelvar_agente_peticiones_total", {{"estado", ESTADOS[i]}}, a.metricas.peticiones[i].leer());
    }
    t.familia("zelvar_agente_peticion_duracion_seconds", "histogram",
              "Duración de una petición FILAS local entera, por origen de su parte más lenta.");
    for (std::size_t i = 0; i < ORIGENES; ++i) {
        t.histograma("zelvar_agente_peticion_duracion_seconds", {{"origen", NOMBRES_ORIGEN[i]}}, a.metricas.latencia[i]);
    }
}

void estado_de_red(TextoPrometheus& t, const Agente& a) {
    t.familia("zelvar_agente_conexiones_abiertas", "gauge", "Conexiones locales abiertas.");
    t.muestra("zelvar_agente_conexiones_abiertas", {}, a.metricas.conexiones_abiertas.leer());
    t.familia("zelvar_agente_fallos_red_seguidos", "gauge", "Fallos de red desde el último éxito.");
    t.muestra("zelvar_agente_fallos_red_seguidos", {}, a.metricas.fallos_seguidos.leer());
    t.familia("zelvar_agente_modo_disco", "gauge", "1 si las filas que faltan salen del fichero local (modo disco).");
    t.muestra("zelvar_agente_modo_disco", {}, a.metricas.en_disco.leer());
    // The instant is in nanoseconds, so the difference divided by 1e9 gives seconds. For example,
    // a difference of 2500000000 reports 2.5.
    const Instante ultimo = a.metricas.ultimo_exito_red.load(std::memory_order_relaxed);
    t.familia("zelvar_agente_desde_exito_red_seconds", "gauge",
              "Segundos desde el último éxito de red (o desde el arranque si aún no hubo ninguno).");
    t.muestra("zelvar_agente_desde_exito_red_seconds", {}, static_cast<double>(ahora_monotono() - ultimo) / 1e9);
}

}  // namespace

std::string metricas_del_agente(const Agente& a) {
    TextoPrometheus t;
    escribir_comunes(t, a.info.huella);
    filas_y_peticiones(t, a);
    estado_de_red(t, a);
    const ContadoresCache k = leer_contadores(a.cache);
    // The final 8 is the number of row slots per set, as in the count of rows in the startup
    // header.
    escribir_cache(t, ValoresCache{a.info.huella, k.aciertos, k.fallos, k.insertadas, a.cache.num_conjuntos, 8});
    return t.texto();
}

Salud salud_del_agente(const Agente& a) {
    // An open table file makes the agent healthy whatever the network does, because missing rows
    // can be read from disk.
    if (a.disco.fd() >= 0) return Salud{true, ""};
    if (a.cliente.load() == nullptr) return Salud{false, "sin enlace con el servidor y sin fichero de tabla"};
    const std::int64_t fallos = a.metricas.fallos_seguidos.leer();
    // With a server link and no file, health depends only on consecutive network failures. Zero
    // failures means healthy.
    if (fallos == 0) return Salud{true, ""};
    // For example, after 3 failed exchanges the reason reads "sin servidor (3 fallos de red
    // seguidos)…".
    return Salud{false, formatear("sin servidor ({} fallos de red seguidos) y sin fichero de tabla", fallos)};
}

ManejadoresMetricas manejadores_del_agente(const Agente& a) {
    // Both lambdas capture the Agente by reference and copy nothing.
    return ManejadoresMetricas{[&a] { return metricas_del_agente(a); }, [&a] { return salud_del_agente(a); }};
}

}  // namespace zelvar
