// El enlace del agente con el servidor: un Cliente que no usa la caché compartida.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelvar/zelvar.h"

namespace zelvar {

// Como crear_cliente, pero el Cliente no se adjunta a la caché de su tabla: sus peticiones no
// buscan en ella ni tocan sus contadores y llevan al par exactamente los ids que reciben. Es el
// enlace del agente, que ya buscó en la caché (y contó) antes de pedir. Se destruye con
// destruir_cliente.
Cliente* crear_enlace_del_agente(const char* direcciones, char* error, int tam_error) noexcept;

// Pide por el enlace `enlace` las `n` filas de `ids` en un solo intercambio FILAS, con los ids
// tal como vienen (sin ordenar ni quitar repetidos; cada uno ha de estar por debajo de las filas
// de la tabla) y sin mirar la caché ni contar nada, y deja la fila k en `destino` + k × ancho.
// Antes, como traer_filas, vuelve a la primera dirección si toca, y reconecta con su misma
// política. Devuelve true con todas las filas (n = 0: sin intercambio); si no, `destino` queda
// sin especificar y `razon` recibe, acotada a `tam_razon` bytes, `ultimo_error` o, si faltaron
// recursos, "error interno: " y su descripción. Nunca lanza; varios hilos a la vez se turnan.
bool pedir_por_el_enlace(Cliente* enlace, const std::uint32_t* ids, std::size_t n, std::uint8_t* destino,
                         char* razon, int tam_razon) noexcept;

}  // namespace zelvar
