// Dirección TCP del punto de métricas: "host:puerto" o "[v6]:puerto".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocolo/escucha.hpp"

namespace zelvar {

struct DireccionMetricas {
    std::string host;    // sin corchetes
    std::uint16_t puerto = 0;  // 0: el sistema elige uno libre
};

// Separa `texto` en host y puerto. Nada si falta ':', si el host está vacío o lleva ':' sin ir
// entre corchetes, o si el puerto no son de 1 a 5 cifras decimales con valor de 0 a 65535.
std::optional<DireccionMetricas> analizar_direccion_metricas(std::string_view texto);

// Escucha sin bloqueo en `d` como cualquier dirección TCP de escucha (abrir_escucha). Lanza
// std::runtime_error "no se puede escuchar en <texto>: <razón> (métricas)".
Escucha abrir_escucha_metricas(const DireccionMetricas& d, std::string_view texto);

}  // namespace zelvar
