// Escritor y lectores de la caché en hilos del mismo proceso (se pasan también bajo
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "apoyo/directorio_cache.hpp"
#include "cliente/cache/filas_de_prueba.hpp"
#include "cliente/cache/lector_de_prueba.hpp"

namespace zelvar {
namespace {

using Reloj = std::chrono::steady_clock;

constexpr std::uint32_t ANCHO = 128;
constexpr std::uint32_t FILAS_DISTINTAS = 48;  // 1,5 veces las 32 ranuras: desalojo continuo y
// pocas filas por conjunto, para que una ranura vuelva a menudo a la misma fila con otra versión

struct Cuentas {
    std::atomic<std::uint64_t> aciertos{0}, interrumpidas{0}, ausentes{0}, rotas{0}, ajenas{0};
};

void lector(const CacheFilas& c, std::uint32_t semilla, const std::atomic<bool>& parar, Cuentas& cuentas) {
    std::uint32_t x = semilla;
    while (!parar.load(std::memory_order_relaxed)) prueba::paso_de_lector(c, x, FILAS_DISTINTAS, x % 16 == 0, cuentas);
}

// Las versiones impares se escriben fila a fila y las pares en lotes de 3 ids (con 4 conjuntos,
// unos caen en conjuntos distintos y otros no: los dos caminos de `insertar_lote`).
void escritor(CacheFilas& c, const std::atomic<bool>& parar) {
    constexpr std::uint32_t EN_LOTE = 3;
    std::uint32_t ids[FILAS_DISTINTAS];
    std::uint8_t filas[FILAS_DISTINTAS * ANCHO];
    for (std::uint32_t version = 1; !parar.load(std::memory_order_relaxed); ++version) {
        for (std::uint32_t i = 0; i < FILAS_DISTINTAS; ++i) {
            ids[i] = (i * 37 + version) % FILAS_DISTINTAS;
            prueba::rellenar_fila(ids[i], version, ANCHO, filas + i * ANCHO);
            if (version % 2 == 1) insertar_fila(c, ids[i], filas + i * ANCHO);
        }
        if (version % 2 == 1) continue;
        for (std::uint32_t i = 0; i < FILAS_DISTINTAS; i += EN_LOTE) {
            insertar_lote(c, ids + i, filas + i * ANCHO, std::min(EN_LOTE, FILAS_DISTINTAS - i));
        }
    }
}

TEST(ConcurrenciaCache, LectoresNuncaVenFilasRotasNiAjenas) {
    prueba::DirectorioCache dir;
    CacheFilas c = crear_cache(50, ANCHO, 32);
    ASSERT_EQ(c.num_conjuntos, 4u);
    std::atomic<bool> parar{false};
    Cuentas cuentas;
    std::thread hilo_escritor(escritor, std::ref(c), std::cref(parar));
    std::vector<std::thread> lectores;
    for (std::uint32_t i = 0; i < 2; ++i)
        lectores.emplace_back(lector, std::cref(c), 2463534242u + i, std::cref(parar), std::ref(cuentas));
    // Al menos 2 s y hasta haber visto aciertos y lecturas interrumpidas (con un tope de 20 s).
    const auto inicio = Reloj::now();
    while (Reloj::now() - inicio < std::chrono::seconds(20)) {
        const bool visto = cuentas.aciertos > 0 && cuentas.interrumpidas > 0;
        if (visto && Reloj::now() - inicio > std::chrono::seconds(2)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    parar = true;
    hilo_escritor.join();
    for (std::thread& t : lectores) t.join();
    EXPECT_EQ(cuentas.rotas, 0u);
    EXPECT_EQ(cuentas.ajenas, 0u);
    EXPECT_GT(cuentas.aciertos, 0u);
    EXPECT_GT(cuentas.interrumpidas, 0u);
    std::printf("aciertos %llu, interrumpidas %llu, ausentes %llu\n",
                static_cast<unsigned long long>(cuentas.aciertos.load()),
                static_cast<unsigned long long>(cuentas.interrumpidas.load()),
                static_cast<unsigned long long>(cuentas.ausentes.load()));
}

// Mientras una ranura está a medio escribir (impar), la cabecera la nombra: es lo que permite al
// siguiente agente repararla sin recorrer el fichero si este muere a medias.
TEST(ConcurrenciaCache, LaCabeceraNombraLaRanuraQueSeEscribe) {
    prueba::DirectorioCache dir;
    CacheFilas c = crear_cache(53, ANCHO, 8);  // un solo conjunto: índice global = vía
    std::atomic<bool> parar{false};
    std::thread hilo_escritor([&] {
        std::uint8_t fila[ANCHO];
        for (std::uint32_t version = 1; !parar.load(std::memory_order_relaxed); ++version) {
            const std::uint32_t id = version % 24;
            prueba::rellenar_fila(id, version, ANCHO, fila);
            insertar_fila(c, id, fila);
        }
    });
    std::atomic_ref<std::uint64_t> marca(c.encabezado->reservado);
    std::uint64_t vistas = 0;
    std::uint64_t mal_nombradas = 0;
    const auto inicio = Reloj::now();
    while (Reloj::now() - inicio < std::chrono::seconds(20)) {
        if (vistas >= 100 && Reloj::now() - inicio > std::chrono::milliseconds(500)) break;
        for (std::uint32_t j = 0; j < VIAS; ++j) {
            std::atomic_ref<std::uint32_t> secuencia(c.conjuntos[0].ranuras[j].secuencia);
            const std::uint32_t q = secuencia.load(std::memory_order_acquire);
            if (q % 2 == 0) continue;
            const std::uint64_t m = marca.load(std::memory_order_acquire);
            if (secuencia.load(std::memory_order_acquire) != q) continue;  // la escritura ya acabó
            ++vistas;
            if (m != j + 1) ++mal_nombradas;
        }
    }
    parar = true;
    hilo_escritor.join();
    EXPECT_GT(vistas, 0u);
    EXPECT_EQ(mal_nombradas, 0u);
    EXPECT_EQ(marca.load(std::memory_order_acquire), 0u);
}

// Lectores que vuelven a marcar las filas sin parar no dejan al reloj girando: cada inserción
// avanza la manecilla como mucho 9 pasos.
TEST(ConcurrenciaCache, RelojAcotadoConLectoresQueRemarcan) {
    prueba::DirectorioCache dir;
    CacheFilas c = crear_cache(51, 16, 8);
    std::uint8_t fila[16] = {};
    for (std::uint32_t id = 0; id < 8; ++id) insertar_fila(c, id, fila);
    std::atomic<bool> parar{false};
    std::thread marcador([&] {
        while (!parar.load(std::memory_order_relaxed)) {
            for (Ranura& r : c.conjuntos[0].ranuras)
                std::atomic_ref<std::uint8_t>(r.usada).store(1, std::memory_order_relaxed);
        }
    });
    std::uint32_t mayor_avance = 0;
    std::atomic_ref<std::uint32_t> manecilla(c.conjuntos[0].manecilla);
    for (std::uint32_t id = 100; id < 3100; ++id) {
        const std::uint32_t antes = manecilla.load(std::memory_order_relaxed);
        insertar_fila(c, id, fila);
        mayor_avance = std::max(mayor_avance, manecilla.load(std::memory_order_relaxed) - antes);
    }
    parar = true;
    marcador.join();
    EXPECT_LE(mayor_avance, 9u);
    EXPECT_GE(mayor_avance, 1u);
}

TEST(ConcurrenciaCache, ContadoresSumadosDesdeVariosHilos) {
    prueba::DirectorioCache dir;
    const CacheFilas c = crear_cache(52, 16, 8);
    std::vector<std::thread> hilos;
    for (int i = 0; i < 3; ++i) {
        hilos.emplace_back([&] {
            for (int j = 0; j < 20000; ++j) sumar_contadores(c, 1, 2);
        });
    }
    for (std::thread& t : hilos) t.join();
    EXPECT_EQ(leer_contadores(c).aciertos, 60000u);
    EXPECT_EQ(leer_contadores(c).fallos, 120000u);
}

}  // namespace
}  // namespace zelvar
