// División de ids de 32 bits por un divisor fijo con una multiplicación.
#pragma once

#include <cstdint>

namespace zelvar {

// El cociente n / d de cualquier n de 32 bits por un `divisor` d fijado al construir, sin la
// instrucción de división (decenas de ciclos, que en una reunión de filas al azar pesan).
// Un divisor de 2^32 o más da 0 para todo n; un divisor 0 da 0 (no hay tabla con trozos vacíos).
class DivisionRapida {
public:
    explicit DivisionRapida(std::uint64_t divisor);

    std::uint64_t cociente(std::uint32_t n) const {
        if (uno_) return n;
        // Los 64 bits altos de m × n, con dos productos de 32 × 32 bits que no desbordan.
        const std::uint64_t alto = (m_ >> 32) * n;
        const std::uint64_t bajo = ((m_ & 0xFFFFFFFFu) * n) >> 32;
        return (alto + bajo) >> 32;
    }

private:
    std::uint64_t m_ = 0;
    bool uno_ = false;
};

}  // namespace zelvar
