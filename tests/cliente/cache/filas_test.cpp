/*
 * Checks the row cache in one process: each test gets its own directory and calls crear_cache,
 * insertar_fila, buscar_fila, buscar_lote and the counters, then reads Conjunto and Ranura fields
 * directly. The tests fix the slot layout: the key is id+1 in 64 bits, secuencia is 2 after the
 * first write and 4 after a rewrite, and an odd value marks a write in progress. Eviction works
 * like a clock: an ever-growing manecilla indexes the 8 ways modulo 8 and clears usada marks until
 * it finds an unmarked slot. A handle that is not attached must answer everything as empty.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "apoyo/directorio_cache.hpp"
#include "cliente/cache/filas_de_prueba.hpp"
#include "cliente/cache/ranuras.hpp"

namespace zelvar {
namespace {

using prueba::fila_de;
using prueba::ranura_de;

class FilasCache : public ::testing::Test {
protected:
    prueba::DirectorioCache dir;

    // Un solo conjunto (capacidad 8): todas las filas caen en él.
    CacheFilas un_conjunto(std::uint32_t ancho = 32) { return crear_cache(11, ancho, 8); }
    // True only if the lookup hits and the bytes equal that exact version, so a stale version
    // counts as absent.
    static bool contiene(const CacheFilas& c, std::uint32_t id, std::uint32_t version = 0) {
        std::vector<std::uint8_t> leida(c.ancho);
        return buscar_fila(c, id, leida.data()) && leida == fila_de(id, c.ancho, version);
    }
    // Reads set 0 in slot order. With un_conjunto that set holds every row.
    static std::vector<std::uint64_t> claves(const CacheFilas& c) {
        std::vector<std::uint64_t> v;
        for (const Ranura& r : c.conjuntos[0].ranuras) v.push_back(r.clave);
        return v;
    }
    static std::vector<int> marcas(const CacheFilas& c) {
        std::vector<int> v;
        for (const Ranura& r : c.conjuntos[0].ranuras) v.push_back(r.usada);
        return v;
    }
};

TEST_F(FilasCache, ClaveEsElIdMasUnoEnLosExtremos) {
    // For id 4294967295 the key 4294967296 must not wrap to 0, which shows id+1 is computed in 64
    // bits.
    CacheFilas c = crear_cache(12, 16, 1024);
    for (std::uint32_t id : {0u, 4294967295u}) {
        insertar_fila(c, id, fila_de(id, 16).data());
        const Ranura* r = ranura_de(c, id);
        ASSERT_NE(r, nullptr) << id;
        EXPECT_EQ(r->clave, std::uint64_t{id} + 1);
        EXPECT_EQ(r->secuencia, 2u);
        EXPECT_EQ(r->usada, 1);
        EXPECT_TRUE(contiene(c, id)) << id;
    }
    EXPECT_EQ(ranura_de(c, 4294967295u)->clave, 4294967296u);
    EXPECT_FALSE(contiene(c, 1));
    EXPECT_EQ(leer_contadores(c).insertadas, 2u);
}

// Reinserting an id that is already present only sets its mark. secuencia stays 2, insertadas
// stays 1, and the stored row is still version 1.
TEST_F(FilasCache, ReinsertarSoloMarcaLaFila) {
    CacheFilas c = un_conjunto();
    insertar_fila(c, 7, fila_de(7, 32, 1).data());
    Ranura& r = c.conjuntos[0].ranuras[0];
    r.usada = 0;
    insertar_fila(c, 7, fila_de(7, 32, 2).data());
    EXPECT_EQ(r.usada, 1);
    EXPECT_EQ(r.secuencia, 2u);
    EXPECT_EQ(leer_contadores(c).insertadas, 1u);
    EXPECT_TRUE(contiene(c, 7, 1));
}

// Ids 0 to 7 fill the eight ways in order, all marked, with the hand at 0.
TEST_F(FilasCache, NueveFilasDeUnConjuntoDesalojanLaRanuraCero) {
    CacheFilas c = un_conjunto();
    for (std::uint32_t id = 0; id < 8; ++id) insertar_fila(c, id, fila_de(id, 32).data());
    EXPECT_EQ(claves(c), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(marcas(c), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(c.conjuntos[0].manecilla, 0u);

    // The ninth insert clears slots 0 to 7 (hand 8), comes back to slot 0 which is now unmarked,
    // and takes it (hand 9). Slot 0 gets key 9 and its second write leaves secuencia at 4.
    insertar_fila(c, 8, fila_de(8, 32).data());
    EXPECT_EQ(claves(c), (std::vector<std::uint64_t>{9, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(marcas(c), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.conjuntos[0].manecilla, 9u);
    EXPECT_EQ(c.conjuntos[0].ranuras[0].secuencia, 4u);
    EXPECT_EQ(leer_contadores(c).insertadas, 9u);
    EXPECT_FALSE(contiene(c, 0));
    for (std::uint32_t id = 1; id <= 8; ++id) EXPECT_TRUE(contiene(c, id)) << id;
}

// After nine inserts the hand is 9, which is slot 1. Reading row 1 sets its mark again, so
// inserting 20 clears slot 1 (hand 10) and takes slot 2 (hand 11, key 21). Row 1 survives and row
// 2 is evicted.
TEST_F(FilasCache, FilaLeidaTrasBorrarSuMarcaSobreviveALaVecina) {
    CacheFilas c = un_conjunto();
    for (std::uint32_t id = 0; id < 9; ++id) insertar_fila(c, id, fila_de(id, 32).data());
    // La manecilla (9) apunta a la ranura 1 (fila 1), ya sin marca; un lector la lee.
    ASSERT_TRUE(contiene(c, 1));
    EXPECT_EQ(c.conjuntos[0].ranuras[1].usada, 1);
    insertar_fila(c, 20, fila_de(20, 32).data());
    EXPECT_TRUE(contiene(c, 1));
    EXPECT_FALSE(contiene(c, 2));
    EXPECT_EQ(c.conjuntos[0].ranuras[2].clave, 21u);
    EXPECT_EQ(c.conjuntos[0].manecilla, 11u);
}

TEST_F(FilasCache, RanuraEnEscrituraSeSaltaYLaBusquedaSigue) {
    CacheFilas c = un_conjunto();
    insertar_fila(c, 1, fila_de(1, 32).data());
    insertar_fila(c, 2, fila_de(2, 32).data());
    // An odd secuencia makes the lookup skip the slot, so id 1 misses even though its key and
    // bytes are still there.
    c.conjuntos[0].ranuras[0].secuencia = 3;  // el agente está reescribiendo la ranura 0
    std::vector<std::uint8_t> destino(32, 0xEE);
    EXPECT_FALSE(buscar_fila(c, 1, destino.data()));
    EXPECT_EQ(destino, std::vector<std::uint8_t>(32, 0xEE));  // un fallo no toca el destino
    EXPECT_TRUE(contiene(c, 2));
    // La búsqueda sigue tras la ranura impar: la misma clave en una ranura posterior se encuentra.
    c.conjuntos[0].ranuras[1].clave = 2;
    std::memcpy(c.conjuntos[0].ranuras[1].fila, fila_de(1, 32).data(), 32);
    EXPECT_TRUE(contiene(c, 1));
}

TEST_F(FilasCache, AnchosDistintosRespetanLosBytesDeMasDeLaRanura) {
    for (std::uint32_t ancho : {1u, 8u, 13u, 128u, 159u, 160u}) {
        SCOPED_TRACE(ancho);
        // Each width gets its own huella. The 0xA5 fill marks bytes the insert must leave alone,
        // for example bytes 13 to the end of the buffer when ancho is 13.
        CacheFilas c = crear_cache(13 + ancho, ancho, 8);
        for (Ranura& r : c.conjuntos[0].ranuras) std::memset(r.fila, 0xA5, sizeof(r.fila));
        std::vector<std::uint8_t> fila(ancho);
        for (std::uint32_t i = 0; i < ancho; ++i) fila[i] = static_cast<std::uint8_t>(i * 7 + 1);
        insertar_fila(c, 3, fila.data());
        std::vector<std::uint8_t> leida(ancho);
        ASSERT_TRUE(buscar_fila(c, 3, leida.data()));
        EXPECT_EQ(leida, fila);
        const Ranura& r = c.conjuntos[0].ranuras[0];
        EXPECT_EQ(std::memcmp(r.fila, fila.data(), ancho), 0);
        for (std::uint32_t i = ancho; i < sizeof(r.fila); ++i) EXPECT_EQ(r.fila[i], 0xA5) << i;
    }
}

TEST_F(FilasCache, LoteIgualQueFilaAFila) {
    // Capacity 256 and width 40, with the even ids 0 to 598 inserted.
    CacheFilas c = crear_cache(14, 40, 256);
    for (std::uint32_t id = 0; id < 600; id += 2) insertar_fila(c, id, fila_de(id, 40).data());
    std::vector<std::uint32_t> ids;
    // (i*37)%700 covers 0 to 699, which mixes even ids that may be present, odd ids and ids of 600
    // or more that are never inserted. ids[3] is appended again to test a repeat.
    for (std::uint32_t i = 0; i < 500; ++i) ids.push_back((i * 37) % 700);
    ids.push_back(ids[3]);  // repetida
    const std::size_t n = ids.size();
    for (std::size_t cuantos : {std::size_t{0}, std::size_t{1}, std::size_t{5}, n}) {
        SCOPED_TRACE(cuantos);
        std::vector<std::uint8_t> destino(cuantos * 40);
        // Flags start at 7, so each one must be written as exactly 0 or 1. Batch sizes 0, 1, 5 and
        // all ids are checked against single lookups.
        std::vector<std::uint8_t> acierto(cuantos, 7);
        const std::size_t aciertos = buscar_lote(c, ids.data(), cuantos, destino.data(), acierto.data());
        std::size_t esperados = 0;
        for (std::size_t l = 0; l < cuantos; ++l) {
            std::vector<std::uint8_t> sola(40);
            const bool esta = buscar_fila(c, ids[l], sola.data());
            esperados += esta;
            ASSERT_EQ(acierto[l], esta ? 1 : 0) << l;
            if (esta) {
                EXPECT_EQ(std::memcmp(destino.data() + l * 40, sola.data(), 40), 0) << l;
            }
        }
        EXPECT_EQ(aciertos, esperados);
    }
    // Hay de todo: aciertos y fallos.
    std::vector<std::uint8_t> destino(n * 40);
    std::vector<std::uint8_t> acierto(n);
    const std::size_t aciertos = buscar_lote(c, ids.data(), n, destino.data(), acierto.data());
    EXPECT_GT(aciertos, 0u);
    EXPECT_LT(aciertos, n);
}

TEST_F(FilasCache, ContadoresDeLaCabecera) {
    CacheFilas c = un_conjunto();
    // Each counter totals 4 after these two calls. The insert only moves insertadas, and
    // leer_contadores must agree with the header fields.
    sumar_contadores(c, 3, 4);
    sumar_contadores(c, 1, 0);
    insertar_fila(c, 1, fila_de(1, 32).data());
    const ContadoresCache k = leer_contadores(c);
    EXPECT_EQ(k.aciertos, 4u);
    EXPECT_EQ(k.fallos, 4u);
    EXPECT_EQ(k.insertadas, 1u);
    EXPECT_EQ(c.encabezado->aciertos, 4u);
    EXPECT_EQ(c.encabezado->fallos, 4u);
}

// Un "lector" en un manejador de señal que vuelve a marcar todas las ranuras en cualquier punto
// de la inserción, también a mitad de una vuelta del reloj.
std::atomic<Conjunto*> conjunto_remarcado{nullptr};
// Read by the test loop while the handler increments it, which is why it is atomic.
std::atomic<std::uint32_t> remarcados{0};

// Uses only relaxed atomic operations. The stores go through atomic_ref on usada, like a reader
// marking a slot while an insert is running.
void remarcar(int) {
    Conjunto* k = conjunto_remarcado.load(std::memory_order_relaxed);
    for (Ranura& r : k->ranuras) std::atomic_ref<std::uint8_t>(r.usada).store(1, std::memory_order_relaxed);
    remarcados.fetch_add(1, std::memory_order_relaxed);
}

// SIGALRM every 50 µs marks every slot again at any point of an insert. The loop runs until 2000
// handler calls or 10 seconds.
TEST_F(FilasCache, RelojAcotadoAunqueLosLectoresRemarquenSinParar) {
    CacheFilas c = un_conjunto(16);
    const std::vector<std::uint8_t> fila(16, 1);
    conjunto_remarcado = &c.conjuntos[0];
    struct sigaction accion {};
    accion.sa_handler = remarcar;
    struct sigaction anterior {};
    ASSERT_EQ(::sigaction(SIGALRM, &accion, &anterior), 0);
    const struct itimerval cada_50us {
        {0, 50}, { 0, 50 }
    };
    ASSERT_EQ(::setitimer(ITIMER_REAL, &cada_50us, nullptr), 0);

    std::uint32_t mayor_avance = 0;
    const auto inicio = std::chrono::steady_clock::now();
    for (std::uint32_t id = 0;
         remarcados < 2000 && std::chrono::steady_clock::now() - inicio < std::chrono::seconds(10); ++id) {
        const std::uint32_t antes = c.conjuntos[0].manecilla;
        insertar_fila(c, id, fila.data());
        mayor_avance = std::max(mayor_avance, c.conjuntos[0].manecilla - antes);
    }
    // The timer is stopped and the old handler restored before c goes away, because
    // conjunto_remarcado points into c and later tests must not receive SIGALRM.
    const struct itimerval parado {};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &parado, nullptr), 0);
    ASSERT_EQ(::sigaction(SIGALRM, &anterior, nullptr), 0);
    EXPECT_GE(remarcados.load(), 2000u);
    // Even when marks keep coming back mid-sweep, one insert may move the hand by at most 9: eight
    // clears and one take.
    EXPECT_LE(mayor_avance, 9u);
    EXPECT_GE(mayor_avance, 8u);  // sí hubo vueltas enteras del reloj
}

// A default handle is not attached. Lookups miss, the batch sets both flags to 0, insert and
// sumar_contadores do nothing, and every counter reads 0.
TEST(FilasCacheVacia, UnAsaVaciaNoEncuentraNadaNiFalla) {
    CacheFilas c;
    EXPECT_FALSE(c.adjunta());
    std::uint8_t destino[8] = {};
    EXPECT_FALSE(buscar_fila(c, 1, destino));
    const std::uint32_t ids[2] = {1, 2};
    std::uint8_t acierto[2] = {9, 9};
    EXPECT_EQ(buscar_lote(c, ids, 2, destino, acierto), 0u);
    EXPECT_EQ(acierto[0] + acierto[1], 0);
    insertar_fila(c, 1, destino);
    sumar_contadores(c, 1, 1);
    const ContadoresCache k = leer_contadores(c);
    EXPECT_EQ(k.aciertos + k.fallos + k.insertadas, 0u);
}

}  // namespace
}  // namespace zelvar
