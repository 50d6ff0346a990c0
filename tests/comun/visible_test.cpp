#include "comun/visible.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelvar {
namespace {

struct Caso {
    std::string entrada;
    std::string salida;
};

TEST(Visible, EscapaControlesYUtf8NoValido) {
    const Caso casos[] = {
        {"", ""},
        {"ple.shard_0.weight", "ple.shard_0.weight"},
        {"tabla ñandú «ü» €𝄞", "tabla ñandú «ü» €𝄞"},  // UTF-8 válido de 2, 3 y 4 bytes
        {"a\\nb", "a\\nb"},                             // la barra inversa pasa tal cual
        {"x\ny", "x\\ny"},
        {"x\r\ty", "x\\r\\ty"},
        {"\x1b[31mrojo", "\\x1b[31mrojo"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f", "\\x7f"},
        {"\x1f ", "\\x1f "},
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc3", "\\xc3"},                  // secuencia cortada al final
        {"\xc3(", "\\xc3("},                // continuación que falta
        {"\xc0\xaf", "\\xc0\\xaf"},         // sobrelarga de "/"
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},  // sobrelarga de tres bytes
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // sustituto
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // más allá de U+10FFFF
        {"\x80", "\\x80"},                  // continuación suelta
        {"\xc2\x9b" "2J", "\\u009b2J"},     // CSI de un byte, como control C1
        {"\xc2\xa0", "\xc2\xa0"},           // U+00A0 ya no es control
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(visible(c.entrada), c.salida) << c.entrada;
        EXPECT_EQ(visible(c.salida), c.salida) << "aplicarla dos veces cambia " << c.salida;
    }
}

TEST(Visible, NingunByteDeControlSobreviveAEntradasCualesquiera) {
    // Todas las cadenas de dos bytes: la salida no lleva controles ni UTF-8 roto.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::string entrada{static_cast<char>(a), static_cast<char>(b)};
            const std::string salida = visible(entrada);
            for (char c : salida) {
                const auto u = static_cast<unsigned char>(c);
                ASSERT_FALSE(u < 0x20 || u == 0x7f) << a << " " << b;
            }
            ASSERT_EQ(visible(salida), salida) << a << " " << b;
        }
    }
}

}  // namespace
}  // namespace zelvar
