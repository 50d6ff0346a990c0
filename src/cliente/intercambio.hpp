// Intercambios de un Cliente con su par: las dos primitivas de transferencia, INFO y FILAS.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cliente/cliente.hpp"

namespace zelvar {

// Envía los `n` bytes por el socket del cliente, sin señal de tubería rota, sin iniciar
// llamadas nuevas pasado el doble del presupuesto. Si falla: "envío: " + texto del sistema en
// `ultimo_error`, `por_tiempo` según fuera un agotamiento, socket cerrado; devuelve false.
bool enviar_completo(Cliente& c, const void* datos, std::size_t n) ZELVAR_REQUIERE(c.mutex);

// Recibe exactamente `n` bytes con la misma regla de tiempo. Si falla deja en `ultimo_error`
// "el servidor cerró la conexión", "sin respuesta en <presupuesto> ms" o "recepción: " + texto
// del sistema, ajusta `por_tiempo`, cierra el socket y devuelve false.
bool recibir_completo(Cliente& c, void* datos, std::size_t n) ZELVAR_REQUIERE(c.mutex);

// Primer intercambio de una conexión recién hecha: fija los plazos del socket, pide INFO y
// acepta la tabla solo dentro de los límites y si es la misma (huella y ancho) que la primera
// aceptada. Guarda `info`. Si falla, cierra el socket y deja la razón en `ultimo_error`.
bool pedir_info(Cliente& c) ZELVAR_REQUIERE(c.mutex);

// Un intercambio FILAS: pide los `n` ids de `ids` tal como vienen (n < 2^32) y deja la fila k
// en `filas` + k × info.ancho (n × info.ancho bytes que pone quien llama). Si falla deja la razón
// en `ultimo_error` y `filas` queda sin especificar; el socket sigue abierto solo tras una
// respuesta SIN_ORIGEN.
bool pedir_filas(Cliente& c, const std::uint32_t* ids, std::size_t n, std::uint8_t* filas) ZELVAR_REQUIERE(c.mutex);

}  // namespace zelvar
