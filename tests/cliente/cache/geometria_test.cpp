/*
 * Checks the cache file's geometry: how many sets a row capacity yields, how many bytes those sets
 * need, which set a row id falls in, and where the file lives. It also checks that an over-wide
 * row or an oversized capacity is rejected before any file is created.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "cliente/cache/cache_filas.hpp"
#include "apoyo/directorio_cache.hpp"

namespace zelvar {
namespace {

// A capacity of P36 + 1 is rejected below as too big at width 128.
constexpr std::uint64_t P36 = std::uint64_t{1} << 36;

TEST(GeometriaCache, ConjuntosYTamanoDelFichero) {
    struct Caso {
        std::uint64_t capacidad, conjuntos, tam;
    };
    // The set count is ceil(capacity / 8) rounded up to a power of two, and never less than one.
    // So 9 needs 2 sets, 17 needs 3 and becomes 4, and 2^24 + 1 needs 2^21 + 1 and becomes 2^22.
    // The file is 64 bytes plus 1472 per set, so one set takes 1536.
    const Caso casos[] = {
        {0, 1, 1536},
        {1, 1, 1536},
        {8, 1, 1536},
        {9, 2, 64 + 2 * 1472},
        {16, 2, 64 + 2 * 1472},
        {17, 4, 64 + 4 * 1472},
        {16777216, 2097152, 64 + 1472ull * 2097152},
        {16777217, 4194304, 64 + 1472ull * 4194304},
        {P36, std::uint64_t{1} << 33, 64 + 1472ull * (std::uint64_t{1} << 33)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.capacidad);
        EXPECT_EQ(conjuntos_para(c.capacidad), c.conjuntos);
        // The size is computed from the expected set count, so a wrong set count cannot hide a
        // wrong size.
        EXPECT_EQ(tam_fichero_cache(c.conjuntos), c.tam);
    }
}

TEST(GeometriaCache, ColocacionDeFilas) {
    struct Caso {
        std::uint32_t id;
        std::uint64_t conjuntos, esperado;
    };
    // Valores calculados aparte: ((id * 0x9E3779B97F4A7C15) mod 2^64) >> 20, y la máscara.
    const Caso casos[] = {
        {0, 1 << 20, 0},
        {1, 1 << 20, 759796},
        {2, 1 << 20, 471017},
        {4294967295u, 1 << 20, 374795},
        {123456789, std::uint64_t{1} << 33, 4781526094},
        {4294967295u, std::uint64_t{1} << 33, 5102745611},
        {7, 2, 0},
        {1, 1, 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.id);
        // Id 0 multiplies to 0 and always lands in set 0. With one set the mask is 0, and with two
        // sets id 7 also gives 0.
        EXPECT_EQ(conjunto_de(c.id, c.conjuntos), c.esperado);
    }
}

TEST(GeometriaCache, DirectorioYRuta) {
    // An unset variable and an empty one both fall back to /dev/shm. The file name is zelvar- plus
    // the fingerprint as 16 zero-padded lowercase hex digits, so 255 gives 00000000000000ff.
    prueba::VariableDeEntorno dir_cache{"ZELVAR_DIR_CACHE", std::nullopt};
    EXPECT_EQ(directorio_cache(), "/dev/shm");
    EXPECT_EQ(ruta_cache(255), "/dev/shm/zelvar-00000000000000ff");
    dir_cache.poner("");
    EXPECT_EQ(directorio_cache(), "/dev/shm");
    dir_cache.poner("/tmp/otra {} %s");
    // Braces and %s in the directory come out literally, so the path is never used as a format
    // string.
    EXPECT_EQ(ruta_cache(0xFEDCBA9876543210ULL), "/tmp/otra {} %s/zelvar-fedcba9876543210");
}

TEST(GeometriaCache, AnchoYCapacidadSeRechazanSinTocarFicheros) {
    prueba::DirectorioCache dir;
    struct Caso {
        std::uint32_t ancho;
        std::uint64_t capacidad;
        const char* mensaje;
    };
    // Width is checked before capacity: 161 with 2^36 + 1, and 1000 with UINT64_MAX, still report
    // the width.
    const Caso casos[] = {
        {161, 8, "filas demasiado anchas para la caché"},
        {161, P36 + 1, "filas demasiado anchas para la caché"},
        {128, P36 + 1, "caché demasiado grande"},
        {1000, UINT64_MAX, "filas demasiado anchas para la caché"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.mensaje);
        try {
            (void)crear_cache(7, c.ancho, c.capacidad);
            ADD_FAILURE() << "no falló";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.mensaje);
        }
    }
    // No rejected call may leave a file behind, and 160 is the widest width accepted.
    EXPECT_TRUE(std::filesystem::is_empty(dir.ruta()));
    const CacheFilas ancha = crear_cache(7, 160, 8);
    EXPECT_EQ(ancha.ancho, 160u);
}

}  // namespace
}  // namespace zelvar
