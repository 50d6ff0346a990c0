// Lo que el agente publica en su punto de métricas.
#pragma once

#include <string>

#include "metricas/punto_metricas.hpp"
#include "servicio/agente.hpp"

namespace zelvar {

// El texto Prometheus del agente: filas por origen, peticiones por estado, conexiones, estado de
// conmutación, latencia, la cabecera de la caché y las comunes. Solo lee atómicos y campos que
// no cambian tras el arranque.
std::string metricas_del_agente(const Agente& a);

// Bien si el agente puede servir filas: tiene el fichero de la tabla abierto, o un enlace con el
// servidor cuyo último intento salió bien. Si no, el motivo.
Salud salud_del_agente(const Agente& a);

// Los manejadores del punto de métricas para `a`, que ha de vivir más que el punto.
ManejadoresMetricas manejadores_del_agente(const Agente& a);

}  // namespace zelvar
