/*
 * Checks formatear's brace templates: doubled braces become single ones, each {} takes the next
 * argument, extra arguments are dropped and placeholders with no argument stay as literal text. A
 * spec after the colon gives alignment, width, precision and a letter. Numbers are capped at 127
 * characters, strings are not.
 */
#include "comun/formatear.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace zelvar {
namespace {

TEST(Formatear, CasosDeLaPlantilla) {
    const std::string ab = "ab";
    const char* nulo = nullptr;
    EXPECT_EQ(formatear("a{{b}}c"), "a{b}c");
    // With no arguments the placeholder is left as written.
    EXPECT_EQ(formatear("{}"), "{}");
    EXPECT_EQ(formatear("x {} y {}", 7), "x 7 y {}");
    EXPECT_EQ(formatear("x {} y {}", 7, 8, 9), "x 7 y 8");
    EXPECT_EQ(formatear("[{:>5}]", ab), "[   ab]");
    EXPECT_EQ(formatear("[{:<5}]", ab), "[ab   ]");
    // A bare width without a colon right-aligns like {:>5}.
    EXPECT_EQ(formatear("[{5}]", ab), "[   ab]");
    EXPECT_EQ(formatear("{:016x}", std::uint64_t{255}), "00000000000000ff");
    EXPECT_EQ(formatear("{:X}", std::uint64_t{255}), "FF");
    EXPECT_EQ(formatear("{:d}", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    // The letter u does not change the sign of a signed value, yet x on the same -1 prints all 64
    // bits.
    EXPECT_EQ(formatear("{:u}", std::int64_t{-1}), "-1");
    EXPECT_EQ(formatear("{:.0f}", 99.5), "100");
    EXPECT_EQ(formatear("{}", 0.5), "0.5");
    EXPECT_EQ(formatear("{}", nulo), "(null)");
    // An unterminated spec still formats its argument at width 5.
    EXPECT_EQ(formatear("abc{:5", 1), "abc    1");
}

TEST(Formatear, ClasesDeArgumento) {
    EXPECT_EQ(formatear("{}", std::int32_t{-5}), "-5");
    EXPECT_EQ(formatear("{}", std::uint32_t{4000000000u}), "4000000000");
    EXPECT_EQ(formatear("{:x}", std::int64_t{-1}), "ffffffffffffffff");
    EXPECT_EQ(formatear("{:.1f}", 2.96), "3.0");
    EXPECT_EQ(formatear("{:e}", 1500.0), "1.500000e+03");
    EXPECT_EQ(formatear("{}", 1e20), "1e+20");
    EXPECT_EQ(formatear("{}", std::string("texto con {} dentro")), "texto con {} dentro");
    // A lone closing brace passes through unchanged.
    EXPECT_EQ(formatear("}{}}", 3), "}3}");
}

TEST(Formatear, NumeroAcotadoA127Caracteres) {
    // Width 200 is cut to 127 characters for integers and doubles alike.
    EXPECT_EQ(formatear("{:200}", 1).size(), 127u);
    EXPECT_EQ(formatear("{:200}", 1.0).size(), 127u);
}

TEST(Formatear, TextoLargoSinLimite) {
    const std::string largo(100000, 'z');
    EXPECT_EQ(formatear("<{}>", largo), "<" + largo + ">");
    EXPECT_EQ(formatear("{:<100001}", largo), largo + " ");
}

// Una especificación que printf leería como otra conversión u otro argumento no rompe nada:
// solo se conservan banderas, anchura y precisión.
TEST(Formatear, EspecificacionExtranaNoLlegaAPrintf) {
    EXPECT_EQ(formatear("{:s}", 42), "42");
    EXPECT_EQ(formatear("{:%n}", 42), "42");
    EXPECT_EQ(formatear("[{:*}]", std::string("a")), "[a]");
    EXPECT_EQ(formatear("{:x}", std::string("a")), "a");
    EXPECT_EQ(formatear("{:s}", 1.5), "1.5");
}

}  // namespace
}  // namespace zelvar
