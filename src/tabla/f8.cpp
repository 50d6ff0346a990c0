/*
 * Decodes single table elements and the scale into float. F8_E4M3 bytes are split into sign,
 * exponent and mantissa and rebuilt with ldexp. BF16 is widened by shifting its bits into the top
 * half of a float.
 */
#include "tabla/f8.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace zelvar {

float f8_e4m3_a_float(std::uint8_t v) {
    const bool negativo = (v & 0x80) != 0;
    const int exponente = (v >> 3) & 0x0f;
    const int mantisa = v & 0x07;
    // Only mantissa 7 with exponent 15 is NaN; the other exponent-15 bytes stay finite, up to 14 ×
    // 2^5 = 448.
    if (exponente == 0x0f && mantisa == 0x07) return std::numeric_limits<float>::quiet_NaN();
    // Subnormal: 0.mmm × 2^-6; normal: 1.mmm × 2^(e-7).
    const float magnitud = exponente == 0
                               ? std::ldexp(static_cast<float>(mantisa), -9)
                               : std::ldexp(static_cast<float>(8 + mantisa), exponente - 10);
    return negativo ? -magnitud : magnitud;
}

float bf16_a_float(std::uint16_t bits) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

}  // namespace zelvar
