// Conversión a float de los formatos de la tabla: F8_E4M3 (los elementos) y BF16 (la escala).
#pragma once

#include <cstdint>

namespace zelvar {

// Valor de un byte F8_E4M3: signo, 4 bits de exponente con sesgo 7 y 3 de mantisa, con
// subnormales y sin infinitos; 0x7F y 0xFF son NaN. Los demás dan un valor finito (|v| <= 448).
float f8_e4m3_a_float(std::uint8_t v);

// Valor de un BF16 dado por sus 16 bits (los 16 bits altos de un float de 32).
float bf16_a_float(std::uint16_t bits);

}  // namespace zelvar
