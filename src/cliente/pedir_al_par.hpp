// Un intercambio FILAS con la política de reconexión de un Cliente.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cliente/cliente.hpp"

namespace zelvar {

// Pide al par los `n` ids de `ids` tal como vienen y deja la fila k en `filas` + k × info.ancho
// (n × info.ancho bytes que pone quien llama). Reconecta enseguida tras un fallo que cerró el
// enlace, no antes de 5 s tras un agotamiento o una reconexión fallida, y nunca tras SIN_ORIGEN.
// Con varias direcciones, un agotamiento reconecta en la misma llamada empezando por la dirección
// siguiente a la que calló (la espera de 5 s llega si también falla esa reconexión).
// Una reconexión que solo encontró sockets Unix sin nadie detrás (el agente local
// reiniciándose) no cuesta nada y no impone la espera: la siguiente llamada lo vuelve a intentar.
// Devuelve true con las filas; si no, la razón queda en `ultimo_error`. Con `mutex` tomado.
bool pedir_al_par(Cliente& c, const std::uint32_t* ids, std::size_t n, std::uint8_t* filas) ZELVAR_REQUIERE(c.mutex);

}  // namespace zelvar
