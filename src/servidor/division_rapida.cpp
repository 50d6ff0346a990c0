#include "servidor/division_rapida.hpp"

namespace zelvar {

// Con m = ⌊(2^64 − 1) / d⌋ + 1, los 64 bits altos de m × n son exactamente ⌊n / d⌋ para todo n
// y d de 32 bits (d ≥ 2; d = 1 desborda m y se trata aparte). Con d ≥ 2^32, m = 0 da 0.
DivisionRapida::DivisionRapida(std::uint64_t divisor) : uno_(divisor == 1) {
    if (divisor >= 2 && divisor <= 0xFFFFFFFFu) m_ = ~std::uint64_t{0} / divisor + 1;
}

}  // namespace zelvar
