// La clave con que las filas se guardan en Redis y en memcached: el id en decimal.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace zelvar::comparacion {

// Caracteres como mucho de una clave (un id de 32 bits).
inline constexpr std::size_t LARGO_MAXIMO_CLAVE = 10;

// Escribe en `destino` (al menos LARGO_MAXIMO_CLAVE bytes, sin cero final) la clave de `id`
// y devuelve su largo.
inline std::size_t escribir_clave(std::uint32_t id, char* destino) {
    return static_cast<std::size_t>(std::to_chars(destino, destino + LARGO_MAXIMO_CLAVE, id).ptr - destino);
}

}  // namespace zelvar::comparacion
