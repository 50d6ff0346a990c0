/*
 * Checks registrar_en: each call writes one line holding a date and time stamp, a space, the
 * formatted message and a newline, and the line reaches the descriptor at once.
 * escribir_linea_perdida writes a fixed out-of-memory line with the same prefix. Newlines and
 * control bytes in arguments are escaped so an argument cannot start a line of its own.
 */
#include "comun/registrar.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace zelvar {
namespace {

// Rewinds because after writing the position sits at the end; then reads 256-byte chunks until
// fread returns 0.
std::string leer_todo(std::FILE* f) {
    std::rewind(f);
    std::string texto;
    char area[256];
    std::size_t n;
    while ((n = std::fread(area, 1, sizeof area, f)) > 0) texto.append(area, n);
    return texto;
}

TEST(Registrar, LineaConMarcaDeTiempoBlancoYMensaje) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    registrar_en(f, "agente listo en {}", "/tmp/s.sock");
    registrar_en(f, "{} fallos", 3);
    const std::string texto = leer_todo(f);
    std::fclose(f);
    const std::regex forma(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} agente listo en /tmp/s\.sock\n)"
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} 3 fallos\n)");
    EXPECT_TRUE(std::regex_match(texto, forma)) << texto;
}

TEST(Registrar, LineaVolcadaAlInstante) {
    // Un FILE con búfer completo: sin volcado, nada llegaría al descriptor.
    char ruta[] = "/tmp/zelvar-registro-XXXXXX";
    const int fd = mkstemp(ruta);
    ASSERT_GE(fd, 0);
    std::FILE* f = fdopen(fd, "w");
    ASSERT_NE(f, nullptr);
    // 64 KiB full buffering keeps the line inside the FILE unless registrar_en flushes; the
    // separate reader opened by path sees only what reached the descriptor.
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    registrar_en(f, "ERROR: {}", "algo");
    std::FILE* lector = std::fopen(ruta, "r");
    ASSERT_NE(lector, nullptr);
    const std::string texto = leer_todo(lector);
    std::fclose(lector);
    // f is closed only after reading, so its close-time flush cannot hide a missing flush.
    std::fclose(f);
    std::remove(ruta);
    EXPECT_NE(texto.find(" ERROR: algo\n"), std::string::npos) << texto;
}

TEST(Registrar, MensajePerdido) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    escribir_linea_perdida(f);
    const std::string texto = leer_todo(f);
    std::fclose(f);
    EXPECT_TRUE(std::regex_match(texto, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \(mensaje perdido: sin memoria\)\n)")))
        << texto;
}

TEST(Registrar, TextoDeFueraNoParteLaLineaNiLlegaAlTerminal) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // Un nombre que intenta falsificar una línea entera y otro con una secuencia de escape.
    registrar_en(f, "tensor {} mal descrito", "x\n2024-01-01 00:00:00 agente listo en /falso");
    registrar_en(f, "ERROR: {}", "no se puede abrir /tmp/\x1b]0;t\x07\xff: ñ");
    const std::string texto = leer_todo(f);
    std::fclose(f);
    const std::regex forma(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} tensor x\\n2024-01-01 00:00:00 agente listo en /falso mal descrito\n)"
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} ERROR: no se puede abrir /tmp/\\x1b\]0;t\\x07\\xff: ñ\n)");
    EXPECT_TRUE(std::regex_match(texto, forma)) << texto;
}

}  // namespace
}  // namespace zelvar
