/*
 * Checks leer_decimal and leer_decimal_con_signo against tables of text and bounds. The default
 * mode accepts only digits, leading zeros included, while Escritura::como_strtoull must agree row
 * by row with a reference reader built on strtoull. The signed reader must agree with a reference
 * built on strtol. Each row is run through the library and the reference, so a mismatch points at
 * either the table or the reader.
 */
#include "comun/decimal.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace zelvar {
namespace {

constexpr std::uint64_t U64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t I64 = std::numeric_limits<std::int64_t>::max();
const std::optional<std::uint64_t> NADA;

// Lo que daba la lectura de la línea de órdenes con strtoull: la forma como_strtoull debe dar lo
// mismo en todos los casos de la tabla.
std::optional<std::uint64_t> con_strtoull(const std::string& t, std::uint64_t minimo, std::uint64_t maximo) {
    // strtoull sets errno only on overflow, so it is cleared first; a stale ERANGE would otherwise
    // reject valid text.
    errno = 0;
    char* fin = nullptr;
    const unsigned long long n = std::strtoull(t.c_str(), &fin, 10);
    // Rejected when no digit was consumed (fin still at the start, as for "" or "+"), on overflow,
    // when anything follows the number (as for "7 "), or when the value falls outside the bounds.
    if (fin == t.c_str() || errno == ERANGE || *fin != '\0' || n < minimo || n > maximo) return std::nullopt;
    return n;
}

// Signed twin: strtol clamps an out-of-range value and sets ERANGE, so "-9223372036854775809" is
// rejected rather than wrapped.
std::optional<std::int64_t> con_strtol(const std::string& t, std::int64_t minimo, std::int64_t maximo) {
    errno = 0;
    char* fin = nullptr;
    const long n = std::strtol(t.c_str(), &fin, 10);
    if (fin == t.c_str() || errno == ERANGE || *fin != '\0' || n < minimo || n > maximo) return std::nullopt;
    return n;
}

// One table row, expected once for each reading mode.
struct Caso {
    const char* texto;
    std::uint64_t minimo, maximo;
    std::optional<std::uint64_t> cifras;         // con Escritura::cifras
    std::optional<std::uint64_t> como_strtoull;  // con Escritura::como_strtoull
};

// Worked case: strtoull reads "-1" as 1 negated modulo 2^64, giving U64, which passes bounds
// 0..U64 but not 0..10; "-18446744073709551615" likewise becomes 1.
const Caso CASOS[] = {
    {"0", 0, 10, 0, 0},
    {"7", 1, 10, 7, 7},
    {"0", 1, 10, NADA, NADA},  // bajo el mínimo
    {"11", 1, 10, NADA, NADA},  // sobre el máximo
    {"10", 1, 10, 10, 10},
    {"0007", 1, 10, 7, 7},  // ceros delante
    {"", 0, U64, NADA, NADA},
    {" ", 0, U64, NADA, NADA},
    {"+", 0, U64, NADA, NADA},
    {"-", 0, U64, NADA, NADA},
    {"+7", 0, 10, NADA, 7},
    {" \t\n\v\f\r7", 0, 10, NADA, 7},  // los espacios que salta strtoull
    {"7 ", 0, 10, NADA, NADA},  // nada detrás
    {"+ 7", 0, 10, NADA, NADA},
    {"+-7", 0, 10, NADA, NADA},
    {"7a", 0, U64, NADA, NADA},
    {"0x10", 0, U64, NADA, NADA},
    {"1e3", 0, U64, NADA, NADA},
    {"-0", 0, 10, NADA, 0},
    {"-1", 0, 10, NADA, NADA},              // 2^64-1, fuera de los límites
    {"-1", 0, U64, NADA, U64},              // un "-" niega módulo 2^64
    {"-18446744073709551615", 1, 1024, NADA, 1},
    {"18446744073709551615", 0, U64, U64, U64},
    {"18446744073709551616", 0, U64, NADA, NADA},  // desborda
    {"-18446744073709551616", 0, U64, NADA, NADA},
    {"99999999999999999999999", 0, U64, NADA, NADA},
    {"00000000000000000000000065535", 0, 65535, 65535, 65535},
    {"65536", 0, 65535, NADA, NADA},
    {"\xd9\xa3", 0, U64, NADA, NADA},  // una cifra que no es ASCII
};

TEST(Decimal, TablaSinSigno) {
    for (const Caso& c : CASOS) {
        // Each row is checked three ways, which ties como_strtoull to real strtoull behaviour.
        EXPECT_EQ(leer_decimal(c.texto, c.minimo, c.maximo), c.cifras) << '"' << c.texto << '"';
        EXPECT_EQ(leer_decimal(c.texto, c.minimo, c.maximo, Escritura::como_strtoull), c.como_strtoull)
            << '"' << c.texto << '"';
        EXPECT_EQ(con_strtoull(c.texto, c.minimo, c.maximo), c.como_strtoull) << '"' << c.texto << '"';
    }
}

TEST(Decimal, TablaConSigno) {
    struct ConSigno {
        const char* texto;
        std::int64_t minimo, maximo;
        std::optional<std::int64_t> esperado;
    };
    // Empty optional for rows that must be rejected.
    const std::optional<std::int64_t> nada;
    const ConSigno casos[] = {
        {"5", 1, 600000, 5},
        {"0", 1, 600000, nada},
        {"0", 0, 600000, 0},
        {"-0", 0, 600000, 0},
        {"-5", 0, 600000, nada},
        {"-5", -10, 10, -5},
        {"  +42", 0, 600000, 42},
        {"600000", 1, 600000, 600000},
        {"600001", 1, 600000, nada},
        {"", 0, 10, nada},
        {"-", 0, 10, nada},
        {"5x", 0, 10, nada},
        {"5 ", 0, 10, nada},
        {"9223372036854775807", 0, I64, I64},
        {"9223372036854775808", 0, I64, nada},  // no cabe con signo
        {"-9223372036854775808", -I64 - 1, 0, -I64 - 1},
        {"-9223372036854775809", -I64 - 1, 0, nada},
        {"-18446744073709551615", -I64 - 1, I64, nada},  // strtol no niega módulo 2^64
    };
    for (const ConSigno& c : casos) {
        // Both the library and strtol must give the same result; for the last row strtol clamps
        // instead of negating modulo 2^64.
        EXPECT_EQ(leer_decimal_con_signo(c.texto, c.minimo, c.maximo), c.esperado) << '"' << c.texto << '"';
        EXPECT_EQ(con_strtol(c.texto, c.minimo, c.maximo), c.esperado) << '"' << c.texto << '"';
    }
}

}  // namespace
}  // namespace zelvar
