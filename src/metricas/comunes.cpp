/*
 * Writes the metrics shared by every process: a constant info gauge labelled with the program
 * version and the table fingerprint, and the wall-clock start time.
 */
#include "metricas/comunes.hpp"

#include <chrono>

#include "comun/formatear.hpp"

#ifndef ZELVAR_VERSION_PROYECTO
#error "falta ZELVAR_VERSION_PROYECTO (la pone CMake)"
#endif

namespace zelvar {
namespace {

double ahora_de_pared() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Set once with this file's other statics, so it is taken at load time and every call returns the
// same number.
const double ARRANQUE = ahora_de_pared();

}  // namespace

std::string_view version_de_metricas() { return ZELVAR_VERSION_PROYECTO; }

double arranque_del_proceso() { return ARRANQUE; }

void escribir_comunes(TextoPrometheus& t, std::uint64_t huella) {
    // Zero-padded to 16 hex digits: fingerprint 0xabc becomes 0000000000000abc.
    const std::string h = formatear("{:016x}", huella);
    t.familia("zelvar_info", "gauge", "Versión del programa y huella de la tabla servida (siempre 1).");
    t.muestra("zelvar_info", {{"version", version_de_metricas()}, {"huella", h}}, std::uint64_t{1});
    t.familia("zelvar_arranque_timestamp_seconds", "gauge", "Hora Unix del arranque del proceso.");
    t.muestra("zelvar_arranque_timestamp_seconds", {}, arranque_del_proceso());
}

}  // namespace zelvar
