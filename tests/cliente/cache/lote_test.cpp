// Guardar por lotes deja el fichero exactamente como guardar fila a fila, en el mismo orden.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "apoyo/directorio_cache.hpp"
#include "cliente/cache/filas_de_prueba.hpp"

namespace zelvar {
namespace {

// One scenario: the same random id stream goes batch by batch into one cache and row by row into
// another.
struct Caso {
    const char* nombre;
    std::uint32_t ancho;
    std::uint64_t capacidad;
    std::uint32_t filas_distintas;  // ids al azar en [0, filas_distintas): se repiten y desalojan
    std::vector<std::size_t> lotes;  // tamaños de los lotes, uno detrás de otro
};

// Todo lo que guarda el fichero salvo la huella (distinta en las dos cachés de la comparación).
void comparar_ficheros(const CacheFilas& por_lote, const CacheFilas& por_fila, const char* nombre) {
    // The header counts and every set byte must match. Differing bytes are all counted instead of
    // stopping at the first.
    const CabeceraCache& a = *por_lote.encabezado;
    const CabeceraCache& b = *por_fila.encabezado;
    EXPECT_EQ(a.insertadas, b.insertadas) << nombre;
    EXPECT_EQ(a.reservado, 0u) << nombre;
    EXPECT_EQ(b.reservado, 0u) << nombre;
    const std::size_t bytes = por_lote.num_conjuntos * sizeof(Conjunto);
    // The set counts must be equal before the second cache's sets are read with the first cache's
    // byte length.
    ASSERT_EQ(por_lote.num_conjuntos, por_fila.num_conjuntos) << nombre;
    std::size_t distintos = 0;
    const auto* x = reinterpret_cast<const std::uint8_t*>(por_lote.conjuntos);
    const auto* y = reinterpret_cast<const std::uint8_t*>(por_fila.conjuntos);
    for (std::size_t i = 0; i < bytes; ++i) distintos += x[i] != y[i] ? 1 : 0;
    EXPECT_EQ(distintos, 0u) << nombre << ": bytes distintos en los conjuntos";
}

TEST(InsertarLote, DejaElFicheroComoInsertarFilaAFila) {
    const std::vector<Caso> casos = {
        {"un conjunto, desalojo en cada lote", 32, 8, 40, {1, 5, 16, 17, 33, 100}},
        {"pocos conjuntos, grupos con conjuntos repetidos", 128, 64, 300, {16, 31, 64, 500}},
        {"muchos conjuntos, grupos de conjuntos distintos", 160, 65536, 200000, {4096, 4096, 15, 4097, 4096}},
        {"caché llena que desaloja sin parar", 13, 1024, 5000, {4096, 4096, 4096}},
        {"lote vacío y lotes de uno", 8, 1024, 10, {0, 1, 1, 0, 1}},
    };
    // Pre-incremented for each cache, so all caches get distinct fingerprints: 901 and 902, then
    // 903 and 904.
    std::uint64_t huella = 900;
    for (const Caso& caso : casos) {
        prueba::DirectorioCache dir;
        CacheFilas por_lote = crear_cache(++huella, caso.ancho, caso.capacidad);
        CacheFilas por_fila = crear_cache(++huella, caso.ancho, caso.capacidad);
        // A fixed seed per case makes the id stream, and so any failure, reproducible.
        std::mt19937 azar(7);
        std::uint32_t version = 0;
        for (const std::size_t n : caso.lotes) {
            std::vector<std::uint32_t> ids(n);
            std::vector<std::uint8_t> filas(n * caso.ancho);
            // A new version per batch gives a re-inserted id different bytes, so overwrites and
            // evictions show in the byte comparison.
            ++version;
            for (std::size_t l = 0; l < n; ++l) {
                ids[l] = azar() % caso.filas_distintas;
                // For widths under 12, a 12-byte row is built and only its first ancho bytes are
                // copied.
                const auto fila = prueba::fila_de(ids[l], caso.ancho < 12 ? 12 : caso.ancho, version);
                std::memcpy(filas.data() + l * caso.ancho, fila.data(), caso.ancho);
                // Each row is inserted as soon as it is built, in the same order the batch will
                // use.
                insertar_fila(por_fila, ids[l], filas.data() + l * caso.ancho);
            }
            // The batch takes the same buffer afterwards; sizes 0 and 1 are among the cases.
            insertar_lote(por_lote, ids.data(), filas.data(), n);
        }
        comparar_ficheros(por_lote, por_fila, caso.nombre);
    }
}

// A default handle is not attached, and a batch insert must leave it unattached.
TEST(InsertarLote, UnAsaVaciaNoHaceNada) {
    CacheFilas vacia;
    const std::uint32_t ids[] = {1, 2};
    const std::uint8_t filas[16] = {};
    insertar_lote(vacia, ids, filas, 2);
    EXPECT_FALSE(vacia.adjunta());
}

}  // namespace
}  // namespace zelvar
