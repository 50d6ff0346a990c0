#include "comparacion/permutacion.hpp"

#include <numeric>
#include <stdexcept>

namespace zelvar::comparacion {
namespace {

// Mezcla de 64 bits (la de splitmix64) para sacar números distintos de semillas vecinas.
std::uint64_t mezclar(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

PermutacionAfin::PermutacionAfin(std::uint64_t n, std::uint64_t semilla) : n_(n) {
    if (n == 0 || n > (std::uint64_t{1} << 32)) throw std::invalid_argument("permutación: n fuera de [1, 2^32]");
    // Un multiplicador cerca de n · 0,618 (lejos de 1 y de n), movido hasta que sea primo con n.
    multiplicador_ = (n / 2 + n / 8 + mezclar(semilla) % (n / 4 + 1)) % n;
    if (multiplicador_ == 0) multiplicador_ = 1;
    while (std::gcd(multiplicador_, n_) != 1) multiplicador_ = multiplicador_ + 1 == n_ ? 1 : multiplicador_ + 1;
    suma_ = mezclar(semilla + 1) % n;
}

}  // namespace zelvar::comparacion
