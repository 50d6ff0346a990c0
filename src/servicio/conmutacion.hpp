// Origen de las filas que faltan en la caché: el enlace con el servidor o el fichero local.
#pragma once

#include <cstdint>
#include <span>

#include "servicio/agente.hpp"

namespace zelvar {

// Escribe en `destino` (ids.size() × info.ancho bytes) las filas de `ids` (todas por debajo de
// info.filas), por la red o desde el disco según el estado de conmutación del agente, que
// actualiza y registra. Por la red van exactamente esos ids, en su orden y repetidos incluidos.
// Devuelve true si obtuvo todas; entonces, si `origen` no es nulo, deja en él de dónde salieron.
// Se llama a la vez desde todas las conexiones.
bool conseguir_filas(Agente& agente, std::span<const std::uint32_t> ids, std::uint8_t* destino,
                     OrigenFilas* origen = nullptr);

}  // namespace zelvar
