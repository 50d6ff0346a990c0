// Comprobación de lo que devuelve un sistema contra las filas de muestra de la tabla.
#pragma once

#include <cstdint>
#include <span>

namespace zelvar::comparacion {

// Comprueba que en `destino` está, para cada id de `ids`, la fila reproducible de `semilla` de
// ese id (`ancho` bytes cada una, en orden). Falla con std::runtime_error que nombra el primer id
// equivocado.
void comprobar_filas(std::uint64_t semilla, std::span<const std::int64_t> ids, const std::uint8_t* destino,
                     std::uint32_t ancho);

}  // namespace zelvar::comparacion
