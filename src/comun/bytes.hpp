// Lectura y escritura explícita en little-endian, sin depender del orden de la máquina.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zelvar {

// Escribe `valor` en los sizeof(T) bytes de `destino`, el menos significativo primero.
template <typename T>
    requires std::is_unsigned_v<T>
constexpr void escribir_le(std::uint8_t* destino, T valor) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        destino[i] = static_cast<std::uint8_t>(valor >> (8 * i));
    }
}

// Lee un entero sin signo de sizeof(T) bytes de `origen`, el menos significativo primero.
template <typename T>
    requires std::is_unsigned_v<T>
constexpr T leer_le(const std::uint8_t* origen) {
    T valor = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        valor = static_cast<T>(valor | static_cast<T>(static_cast<T>(origen[i]) << (8 * i)));
    }
    return valor;
}

}  // namespace zelvar
