/*
 * Tests writing a table file with escribir_tabla and reading it back with leer_tabla. Each test
 * writes into a fresh temporary directory and checks the parsed header fields. It compares sampled
 * rows read straight from disk with rows regenerated by fila_reproducible from the same seed. It
 * counts directory entries to show that no temporary file is left behind. Other tests fix the
 * exact messages for invalid options, show that an interrupted write leaves the previous file
 * intact, and check the reproducible-row and number-conversion helpers directly.
 */
#include "tabla/escritor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "comun/descriptor.hpp"
#include "apoyo/directorio_temporal.hpp"
#include "tabla/f8.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

// Reads one row's bytes straight from the file with pread, at the offset that
// desplazamiento_de_fila computes. Failures are reported with EXPECT, so the test keeps going. A
// missing offset falls back to 0, so the read still happens and the row comparison then fails
// visibly.
std::vector<std::uint8_t> leer_fila(const std::string& ruta, const Tabla& t, std::uint64_t fila) {
    const Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valido());
    const auto desplazamiento = desplazamiento_de_fila(t, fila);
    EXPECT_TRUE(desplazamiento.has_value());
    std::vector<std::uint8_t> bytes(t.ancho);
    const ssize_t leidos = ::pread(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(desplazamiento.value_or(0)));
    EXPECT_EQ(leidos, static_cast<ssize_t>(t.ancho));
    return bytes;
}

// Regenerates a row's expected bytes from the seed and row number alone, so written rows can be
// checked without keeping a copy of what was written.
std::vector<std::uint8_t> fila_esperada(std::uint64_t semilla, std::uint64_t fila, std::uint32_t ancho) {
    std::vector<std::uint8_t> bytes(ancho);
    fila_reproducible(semilla, fila, bytes.data(), ancho);
    return bytes;
}

// Counts every entry in the directory. A count of 1 after a write means only the final file exists
// and no temporary file was left beside it.
std::size_t entradas(const DirectorioTemporal& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.ruta()), {}));
}

// 40,000 rows at 15,000 per chunk give chunks of 15,000, 15,000 and 10,000 rows, so the last chunk
// is short.
TEST(EscribirTabla, VariosTrozosConElUltimoCorto) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "tabla.safetensors";
    OpcionesTabla o;
    o.filas = 40'000;
    o.ancho = 257;
    o.filas_por_trozo = 15'000;
    o.semilla = 42;
    std::uint64_t ultimo = 0, total = 0, avisos = 0;
    // Progress must never go backwards and must end with done equal to total. Total is compared
    // with the file size below, so progress counts bytes of the final file.
    escribir_tabla(ruta, o, [&](std::uint64_t hecho, std::uint64_t de) {
        EXPECT_GE(hecho, ultimo);
        ultimo = hecho;
        total = de;
        ++avisos;
    });
    EXPECT_EQ(ultimo, total);
    // Requires more than two callback calls for a write of this size.
    EXPECT_GT(avisos, 2u);
    EXPECT_EQ(std::filesystem::file_size(ruta), total);

    const Tabla t = leer_tabla(ruta);
    EXPECT_EQ(t.filas, 40'000u);
    EXPECT_EQ(t.ancho, 257u);
    EXPECT_EQ(t.filas_por_trozo, 15'000u);
    ASSERT_EQ(t.trozos.size(), 3u);
    EXPECT_EQ(t.trozos[2].filas, 10'000);
    EXPECT_EQ(t.escala, escala_reproducible(42));
    // Data starts on a multiple of 8 bytes, and the first chunk begins exactly there.
    EXPECT_EQ(t.inicio_datos % 8, 0u);
    EXPECT_EQ(t.trozos[0].desplazamiento, t.inicio_datos);
    // Filas en los bordes de los trozos y de los bloques de escritura (16320 filas de 257 bytes).
    for (const std::uint64_t fila : {0u, 1u, 14'999u, 15'000u, 16'319u, 16'320u, 32'640u, 30'000u, 39'999u}) {
        // Rows 14,999/15,000 and 30,000 sit on chunk edges. 16,319/16,320 and 32,640 (2 × 16,320)
        // sit on write-block edges. 39,999 is the last row of the short chunk.
        EXPECT_EQ(leer_fila(ruta, t, fila), fila_esperada(42, fila, 257)) << "fila " << fila;
    }
    // Solo queda el fichero final, sin temporales al lado.
    EXPECT_EQ(entradas(dir), 1u);
}

TEST(EscribirTabla, UnSoloTrozoYAnchosExtremos) {
    const DirectorioTemporal dir;
    struct Caso {
        std::uint64_t filas;
        std::uint32_t ancho;
        std::uint64_t filas_por_trozo;
    };
    // The cases are: filas_por_trozo 0 still yields one chunk; the maximum width 1,048,576; a
    // chunk size larger than the table; and a single row with one row per chunk.
    for (const Caso c : {Caso{7, 1, 0}, Caso{5, 1'048'576, 0}, Caso{3, 8, 1000}, Caso{1, 3, 1}}) {
        // The same path is reused in every iteration, so each write replaces the previous file.
        const std::string ruta = dir / "t";
        OpcionesTabla o;
        o.filas = c.filas;
        o.ancho = c.ancho;
        o.filas_por_trozo = c.filas_por_trozo;
        o.semilla = 7;
        o.prefijo = "modelo.capa";
        escribir_tabla(ruta, o);
        const Tabla t = leer_tabla(ruta);
        EXPECT_EQ(t.filas, c.filas);
        EXPECT_EQ(t.ancho, c.ancho);
        ASSERT_EQ(t.trozos.size(), 1u);
        // The header names the tensor as the prefix followed by .shard_0.weight.
        EXPECT_NE(t.cabecera.find("\"modelo.capa.shard_0.weight\""), std::string::npos);
        // Reads the last row. With width 1,048,576 and 5 rows, that row starts 4 MiB into the
        // data.
        EXPECT_EQ(leer_fila(ruta, t, c.filas - 1), fila_esperada(7, c.filas - 1, c.ancho));
    }
}

// Each invalid option set must throw runtime_error with exactly the listed message and leave the
// directory empty.
TEST(EscribirTabla, OpcionesNoValidasNoDejanNada) {
    const DirectorioTemporal dir;
    const auto opciones = [](std::uint64_t filas, std::uint32_t ancho, std::uint64_t por_trozo, std::string prefijo) {
        OpcionesTabla o;
        o.filas = filas;
        o.ancho = ancho;
        o.filas_por_trozo = por_trozo;
        o.prefijo = std::move(prefijo);
        return o;
    };
    // 1,000,001 rows at one per chunk exceed the chunk limit. UINT64_MAX rows of 8 bytes are too
    // large. 800,000 one-row chunks, each named with a 100-character prefix, push the header past
    // 64 MiB. Quote and backslash are rejected in prefixes.
    const std::vector<std::pair<OpcionesTabla, std::string>> casos = {
        {opciones(0, 8, 0, "ple"), "la tabla necesita al menos una fila"},
        {opciones(1, 0, 0, "ple"), "ancho de fila no válido (de 1 a 1048576 bytes): 0"},
        {opciones(1, 1'048'577, 0, "ple"), "ancho de fila no válido (de 1 a 1048576 bytes): 1048577"},
        {opciones(1, 8, 0, "a\"b"), "prefijo de tensores no válido: a\"b"},
        {opciones(1, 8, 0, "a\\b"), "prefijo de tensores no válido: a\\b"},
        {opciones(1'000'001, 8, 1, "ple"), "demasiados trozos (como mucho 1000000)"},
        {opciones(UINT64_MAX, 8, 0, "ple"), "tabla demasiado grande"},
        {opciones(800'000, 8, 1, std::string(100, 'p')), "cabecera demasiado grande (más de 64 MiB)"},
    };
    for (const auto& [o, mensaje] : casos) {
        try {
            escribir_tabla(dir / "t", o);
            ADD_FAILURE() << "no falló: " << mensaje;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), mensaje);
        }
    }
    EXPECT_EQ(entradas(dir), 0u);
}

// An exception during a write must leave the earlier file with its old contents. Only a completed
// write replaces it.
TEST(EscribirTabla, UnFalloAMitadNoTocaElFicheroFinal) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "t";
    OpcionesTabla o;
    o.filas = 100'000;
    o.ancho = 128;
    o.semilla = 1;
    escribir_tabla(ruta, o);
    const Tabla antes = leer_tabla(ruta);

    // Se corta la segunda escritura con una excepción desde el aviso de progreso.
    o.semilla = 2;
    int avisos = 0;
    // Throwing on the second progress call interrupts the write after it has started.
    EXPECT_THROW(escribir_tabla(ruta, o,
                                [&](std::uint64_t, std::uint64_t) {
                                    if (++avisos == 2) throw std::runtime_error("corte");
                                }),
                 std::runtime_error);
    // Still one entry, so the partial temporary file did not stay in the directory.
    EXPECT_EQ(entradas(dir), 1u);
    // Reads with the old header antes and expects seed-1 data, proving the old file was not
    // touched.
    EXPECT_EQ(leer_fila(ruta, antes, 5), fila_esperada(1, 5, 128));

    // Una escritura completa sí reemplaza el fichero.
    escribir_tabla(ruta, o);
    EXPECT_EQ(leer_fila(ruta, leer_tabla(ruta), 5), fila_esperada(2, 5, 128));
    EXPECT_EQ(entradas(dir), 1u);

    // A missing parent directory makes creating the temporary file fail. The message starts with
    // the target path plus .tmp-, so the temporary sits next to the target.
    try {
        escribir_tabla(dir / "no-existe/t", o);
        ADD_FAILURE() << "no falló";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 returns 0 only when the message starts with the expected text.
        EXPECT_EQ(std::string(e.what()).rfind("no se puede crear " + (dir / "no-existe/t.tmp-"), 0), 0u) << e.what();
    }
}

// fila_reproducible must give the same bytes for the same seed and row. It must never produce 0x7f
// or 0xff, the two bytes the F8 test maps to NaN. Every other value must appear more than 1000
// times in 1,000,000 bytes, which is loose against an even spread of about 3,937 each.
TEST(FilasReproducibles, PurasFinitasYDistintas) {
    std::vector<std::uint8_t> a(1000), b(1000);
    int vistos[256] = {};
    for (std::uint64_t fila = 0; fila < 1000; ++fila) {
        fila_reproducible(9, fila, a.data(), 1000);
        fila_reproducible(9, fila, b.data(), 1000);
        EXPECT_EQ(a, b);
        for (const std::uint8_t v : a) ++vistos[v];
    }
    EXPECT_EQ(vistos[0x7f], 0);
    EXPECT_EQ(vistos[0xff], 0);
    for (int v = 0; v < 256; ++v) {
        if (v != 0x7f && v != 0xff) {
            EXPECT_GT(vistos[v], 1000) << "byte " << v;
        }
    }
    EXPECT_NE(fila_esperada(9, 1, 64), fila_esperada(9, 2, 64));
    EXPECT_NE(fila_esperada(9, 1, 64), fila_esperada(10, 1, 64));
    // Un ancho que no es múltiplo de 8 no escribe fuera de la fila.
    std::vector<std::uint8_t> zona(16, 0xaa);
    fila_reproducible(9, 3, zona.data() + 1, 13);
    EXPECT_EQ(zona[0], 0xaa);
    EXPECT_EQ(zona[14], 0xaa);
    EXPECT_EQ(zona[15], 0xaa);
    // The scale of each seed from 0 to 999 must convert to a finite, positive float.
    for (std::uint64_t semilla = 0; semilla < 1000; ++semilla) {
        const float e = bf16_a_float(escala_reproducible(semilla));
        EXPECT_TRUE(std::isfinite(e) && e > 0.0f) << semilla;
    }
}

// Checks f8_e4m3_a_float against fixed byte-to-float pairs, its NaN bytes and its ordering. Also
// checks bf16_a_float on a few fixed patterns.
TEST(F8, ValoresE4M3YBf16) {
    const std::vector<std::pair<std::uint8_t, float>> casos = {
        {0x00, 0.0f},      {0x01, 0.001953125f}, {0x07, 0.013671875f}, {0x08, 0.015625f},
        {0x38, 1.0f},      {0x3c, 1.5f},         {0x40, 2.0f},         {0x78, 256.0f},
        {0x7e, 448.0f},    {0xfe, -448.0f},      {0xb8, -1.0f},        {0x81, -0.001953125f},
    };
    for (const auto& [v, f] : casos) EXPECT_EQ(f8_e4m3_a_float(v), f) << int(v);
    // 0x80 gives a value with the sign bit set.
    EXPECT_TRUE(std::signbit(f8_e4m3_a_float(0x80)));
    EXPECT_TRUE(std::isnan(f8_e4m3_a_float(0x7f)));
    EXPECT_TRUE(std::isnan(f8_e4m3_a_float(0xff)));
    // Los positivos finitos crecen estrictamente con el byte.
    for (int v = 1; v <= 0x7e; ++v) EXPECT_LT(f8_e4m3_a_float(static_cast<std::uint8_t>(v - 1)), f8_e4m3_a_float(static_cast<std::uint8_t>(v)));

    EXPECT_EQ(bf16_a_float(0x3f80), 1.0f);
    EXPECT_EQ(bf16_a_float(0xc000), -2.0f);
    EXPECT_EQ(bf16_a_float(0x3c00), 0.0078125f);
    EXPECT_EQ(bf16_a_float(0x0000), 0.0f);
    EXPECT_TRUE(std::isinf(bf16_a_float(0x7f80)));
}

}  // namespace
}  // namespace zelvar
