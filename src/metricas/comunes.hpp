// Métricas que llevan el agente y el servidor por igual.
#pragma once

#include <cstdint>
#include <string_view>

#include "metricas/texto_prometheus.hpp"

namespace zelvar {

// La versión del programa (la del proyecto en CMake).
std::string_view version_de_metricas();

// Segundos Unix (reloj de pared) del arranque del proceso, tomados al cargarlo.
double arranque_del_proceso();

// Escribe `zelvar_info{version,huella}` = 1 y `zelvar_arranque_timestamp_seconds`.
void escribir_comunes(TextoPrometheus& t, std::uint64_t huella);

}  // namespace zelvar
