/*
 * Tests leer_json. Errors carry a reason and a byte position, and nesting stops at a fixed depth.
 * Numbers are 64-bit integers only. Escaped characters in strings become bytes, or the raw escapes
 * are kept on request. Object keys iterate in byte order, and the first of a repeated key wins.
 * Cut or altered real headers never read outside their buffer. error_de turns a throw into its
 * message, so each test can be a table of text and expected message.
 */
#include "tabla/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvar {
namespace {

// Concatenates trozo veces times, used to build deep nesting.
std::string repetir(const std::string& trozo, int veces) {
    std::string s;
    for (int i = 0; i < veces; ++i) s += trozo;
    return s;
}

// El mensaje con que falla leer_json, o "" si no falla.
std::string error_de(const std::string& texto) {
    try {
        (void)leer_json(texto);  // solo interesa si lanza
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

struct CasoError {
    std::string texto;
    std::string mensaje;
};

// Positions are byte offsets. "1.5" fails at 1 because only the integer 1 is read and the dot is
// trailing data, while inside an array the same dot is an unexpected character at 2. Out-of-range
// numbers are reported at their first byte. An unfinished escape reports position 5, one past the
// last byte.
TEST(LeerJson, ErroresConRazonYPosicion) {
    const std::vector<CasoError> casos = {
        {"", "JSON: fin inesperado en la posición 0"},
        {"   ", "JSON: fin inesperado en la posición 3"},
        {"1.5", "JSON: datos detrás del JSON en la posición 1"},
        {"[1.5]", "JSON: carácter inesperado en la posición 2"},
        {"1 2", "JSON: datos detrás del JSON en la posición 2"},
        {"nullx", "JSON: datos detrás del JSON en la posición 4"},
        {"[nullx]", "JSON: carácter inesperado en la posición 5"},
        {"{\"a\":1}x", "JSON: datos detrás del JSON en la posición 7"},
        {"true", "JSON: valor no admitido en la posición 0"},
        {"false", "JSON: valor no admitido en la posición 0"},
        {"nul", "JSON: valor no admitido en la posición 0"},
        {" \xc2\xa0", "JSON: valor no admitido en la posición 1"},
        {"[1,]", "JSON: valor no admitido en la posición 3"},
        {"9223372036854775808", "JSON: número no válido en la posición 0"},
        {"-9223372036854775809", "JSON: número no válido en la posición 0"},
        {"99999999999999999999999", "JSON: número no válido en la posición 0"},
        {"-", "JSON: número no válido en la posición 0"},
        {"-x", "JSON: número no válido en la posición 0"},
        {"- 5", "JSON: número no válido en la posición 0"},
        {"[ -]", "JSON: número no válido en la posición 2"},
        {"{\"a\" 1}", "JSON: carácter inesperado en la posición 5"},
        {"{1:2}", "JSON: carácter inesperado en la posición 1"},
        {"{\"a\":1,}", "JSON: carácter inesperado en la posición 7"},
        {"{\"a\":1 \"b\":2}", "JSON: carácter inesperado en la posición 7"},
        {"[1 2]", "JSON: carácter inesperado en la posición 3"},
        {"{", "JSON: fin inesperado en la posición 1"},
        {"[", "JSON: fin inesperado en la posición 1"},
        {"[1", "JSON: fin inesperado en la posición 2"},
        {"[1,", "JSON: fin inesperado en la posición 3"},
        {"{\"a\"", "JSON: fin inesperado en la posición 4"},
        {"{\"a\": ", "JSON: fin inesperado en la posición 6"},
        {"{\"a\":1", "JSON: fin inesperado en la posición 6"},
        {"\"abc", "JSON: fin inesperado en la posición 4"},
        {"\"abc\\", "JSON: escape en la posición 5"},
        {"\"\\\"", "JSON: fin inesperado en la posición 3"},
        {"\"\xc3\xa9\" x", "JSON: datos detrás del JSON en la posición 5"},
    };
    for (const auto& c : casos) EXPECT_EQ(error_de(c.texto), c.mensaje) << "texto: " << c.texto;
}

// Depth is counted per value entered, and the 65th nested value fails where it starts. For 10,000
// copies of {"a": at 5 bytes each, that is 64 × 5 = 320.
TEST(LeerJson, LimiteDeAnidamiento) {
    // 64 arreglos con el más interno vacío: ningún valor llega a la profundidad 65.
    EXPECT_EQ(error_de(repetir("[", 64) + repetir("]", 64)), "");
    EXPECT_EQ(error_de(repetir("[", 63) + "1" + repetir("]", 63)), "");
    const std::vector<CasoError> casos = {
        {repetir("[", 65) + repetir("]", 65), "JSON: anidamiento excesivo en la posición 64"},
        {repetir("[", 64) + "1" + repetir("]", 64), "JSON: anidamiento excesivo en la posición 64"},
        // El primer elemento se entra después de los blancos que siguen a "[".
        {repetir("[", 64) + "  1" + repetir("]", 64), "JSON: anidamiento excesivo en la posición 66"},
        // El valor de un miembro se entra justo después de los dos puntos, antes de sus blancos.
        {repetir("[", 63) + "{\"a\": 1}" + repetir("]", 63), "JSON: anidamiento excesivo en la posición 68"},
        {repetir("[", 10000), "JSON: anidamiento excesivo en la posición 64"},
        {repetir("{\"a\":", 10000), "JSON: anidamiento excesivo en la posición 320"},
    };
    for (const auto& c : casos) EXPECT_EQ(error_de(c.texto), c.mensaje) << "texto: " << c.texto;
}

// Leading zeros are accepted and -0 reads as 0. Both int64 bounds parse exactly. Array-wrapped
// cases take the first element.
TEST(LeerJson, Numeros) {
    struct Caso {
        std::string texto;
        std::int64_t valor;
    };
    const std::vector<Caso> casos = {
        {"0", 0},
        {"007", 7},
        {"-0", 0},
        {"-12", -12},
        {" \t\n\v\f\r42 \r\n", 42},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        // 31 ceros y un 5 caben en los 32 bytes que se convierten.
        {"[" + std::string(31, '0') + "5]", 5},
    };
    for (const auto& c : casos) {
        const ValorJson v = leer_json(c.texto);
        const auto* arreglo = std::get_if<ArregloJson>(&v.valor);
        const ValorJson& numero = arreglo ? arreglo->front() : v;
        EXPECT_EQ(std::get<std::int64_t>(numero.valor), c.valor) << "texto: " << c.texto;
    }
    // Con 32 ceros delante, el 5 ya no entra: el número vale 0 y el 5 queda para lo que sigue.
    EXPECT_EQ(error_de("[" + std::string(32, '0') + "5]"), "JSON: carácter inesperado en la posición 33");
    // With 40 zeros, the first 32 form the number 0 and the rest is trailing data starting at 32.
    EXPECT_EQ(error_de(std::string(40, '0')), "JSON: datos detrás del JSON en la posición 32");
    // With a sign, the minus and 31 zeros fill the 32 bytes, so the 5 at offset 32 is left over.
    EXPECT_EQ(error_de("-" + std::string(31, '0') + "5"), "JSON: datos detrás del JSON en la posición 32");
}

TEST(LeerJson, CadenasConEscapesComoBytes) {
    struct Caso {
        std::string texto;
        std::string bytes;
    };
    const std::vector<Caso> casos = {
        {"\"a\\u0041\"", "au0041"},
        {"\"\\\"\"", "\""},
        {"\"\\\\\"", "\\"},
        {"\"\\n\\t\\/\"", "nt/"},
        {"\"\xc3\xa9\t\x01\"", "\xc3\xa9\t\x01"},
        {std::string("\"a\0b\"", 5), std::string("a\0b", 3)},
        {"\"\"", ""},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(std::get<std::string>(leer_json(c.texto).valor), c.bytes) << "texto: " << c.texto;
        // Conservando los escapes, la cadena es el texto entre comillas y se reescribe igual.
        const ValorJson crudo = leer_json(c.texto, EscapesJson::conservar);
        EXPECT_EQ(std::get<std::string>(crudo.valor), c.texto.substr(1, c.texto.size() - 2)) << "texto: " << c.texto;
        EXPECT_EQ(escribir_json(crudo), c.texto);
    }
}

// Whitespace is allowed around every token. null is alternative index 0 of the variant.
TEST(LeerJson, ArbolConSusClases) {
    const ValorJson v = leer_json(" { \"t\" : { \"x\" : [ 1 , \"s\" , null , { } , [ ] ] } , \"n\" : null } ");
    const auto& raiz = std::get<ObjetoJson>(v.valor);
    ASSERT_EQ(raiz.size(), 2u);
    EXPECT_EQ(raiz.at("n").valor.index(), 0u);
    const auto& x = std::get<ArregloJson>(std::get<ObjetoJson>(raiz.at("t").valor).at("x").valor);
    ASSERT_EQ(x.size(), 5u);
    EXPECT_EQ(std::get<std::int64_t>(x[0].valor), 1);
    EXPECT_EQ(std::get<std::string>(x[1].valor), "s");
    EXPECT_EQ(x[2].valor.index(), 0u);
    EXPECT_TRUE(std::get<ObjetoJson>(x[3].valor).empty());
    EXPECT_TRUE(std::get<ArregloJson>(x[4].valor).empty());
    EXPECT_EQ(leer_json("null").valor.index(), 0u);
}

// Keys sort by byte value, so B (0x42) comes before a (0x61) and the key starting above 0x7f comes
// last. The repeated key a keeps its first value, 1.
TEST(LeerJson, ClavesEnOrdenDeBytesYPrimeraRepetidaGana) {
    const ValorJson v = leer_json("{\"a\":1,\"\xc3\xa9\":2,\"B\":3,\"z\":4,\"a\":5,\"ab\":6}");
    std::vector<std::string> claves;
    for (const auto& [clave, valor] : std::get<ObjetoJson>(v.valor)) claves.push_back(clave);
    EXPECT_EQ(claves, (std::vector<std::string>{"B", "a", "ab", "z", "\xc3\xa9"}));
    EXPECT_EQ(std::get<std::int64_t>(std::get<ObjetoJson>(v.valor).at("a").valor), 1);
}

// Cortes y cambios de un byte de una cabecera real: o se lee, o falla con un mensaje del lector
// cuya posición no pasa del final. Cada texto va en un búfer de su tamaño justo, para que
// AddressSanitizer vea cualquier lectura de más.
TEST(LeerJson, CortesYCambiosNuncaLeenFuera) {
    // The base header contains a negative shape entry, a null and an escaped quote, so cuts and
    // single-byte changes land inside numbers, nulls and escapes.
    const std::string base =
        "{\"__metadata__\":{\"format\":\"pt\"},\"p.shard_0.weight\":{\"dtype\":\"F8_E4M3\","
        "\"shape\":[2,-4],\"data_offsets\":[0,8]},\"p.weight_scale\":{\"dtype\":\"B\\\"F\",\"shape\":[null]}}";
    ASSERT_EQ(error_de(base), "");
    const auto probar = [](const std::string& texto) {
        const std::vector<char> justo(texto.begin(), texto.end());
        try {
            (void)leer_json(std::string_view(justo.data(), justo.size()));  // puede leerse o no
        } catch (const std::runtime_error& e) {
            const std::string mensaje = e.what();
            const std::size_t pos = mensaje.rfind(" en la posición ");
            ASSERT_EQ(mensaje.rfind("JSON: ", 0), 0u) << mensaje;
            ASSERT_NE(pos, std::string::npos) << mensaje;
            // pos + 17 skips the marker. " en la posición " is 17 bytes because ó takes two bytes
            // in UTF-8.
            EXPECT_LE(std::stoull(mensaje.substr(pos + 17)), texto.size()) << mensaje;
        }
    };
    for (std::size_t n = 0; n < base.size(); ++n) {
        probar(base.substr(0, n));
        // The size 14 covers the 13 written characters plus the literal's terminating NUL, so a
        // zero byte is among the replacement bytes.
        for (const char c : std::string("\"\\[]{},:-0n \0", 14)) {
            std::string cambiado = base;
            cambiado[n] = c;
            probar(cambiado);
        }
    }
}

// Asking for the wrong alternative throws std::bad_variant_access. Its message is the text the
// info command prints for a header that is an array.
TEST(LeerJson, PedirOtraAlternativaDaElErrorDeLaUnion) {
    const ValorJson v = leer_json("[1]");
    try {
        (void)std::get<ObjetoJson>(v.valor);  // debe lanzar
        FAIL() << "std::get no lanzó";
    } catch (const std::bad_variant_access& e) {
        EXPECT_STREQ(e.what(), "std::get: wrong index for variant");
    }
}

}  // namespace
}  // namespace zelvar
