// Permutación barata de los índices [0, n): reparte por toda la tabla lo que llega en orden.
#pragma once

#include <cstdint>

namespace zelvar::comparacion {

// x -> (a·x + c) mod n con a primo con n: una biyección de [0, n) en sí mismo que separa
// índices vecinos. La semilla elige a y c.
class PermutacionAfin {
public:
    // n de 1 a 2^32. Falla con std::invalid_argument fuera de ese intervalo.
    PermutacionAfin(std::uint64_t n, std::uint64_t semilla);

    // La imagen de `x`, que debe ser menor que n.
    std::uint64_t operator()(std::uint64_t x) const { return (multiplicador_ * x + suma_) % n_; }

private:
    std::uint64_t n_;
    std::uint64_t multiplicador_;
    std::uint64_t suma_;
};

}  // namespace zelvar::comparacion
