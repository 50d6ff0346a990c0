// El lector de disco con su fichero reescrito en su sitio mientras sirve.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/directorio_temporal.hpp"
#include "servicio/disco.hpp"
#include "tabla/apoyo_ficheros.hpp"
#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"

namespace zelvar {
namespace {

// 2000 rows in chunks of 512 make four chunks, the last one holding 464 rows.
constexpr std::uint64_t FILAS = 2000;
constexpr std::uint32_t ANCHO = 32;

// Cuenta las filas de `destino` que no son las de la semilla 1.
std::size_t ajenas(const std::vector<std::uint32_t>& ids, const std::vector<std::uint8_t>& destino) {
    std::vector<std::uint8_t> esperada(ANCHO);
    std::size_t malas = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        fila_reproducible(1, ids[k], esperada.data(), ANCHO);
        if (std::memcmp(esperada.data(), destino.data() + k * ANCHO, ANCHO) != 0) ++malas;
    }
    return malas;
}

class DiscoVigilado : public ::testing::Test {
protected:
    void SetUp() override {
        // Both tables have the same shape and differ only in seed, so copying one over the other
        // changes row contents without changing the layout.
        escribir_tabla(servida_, OpcionesTabla{FILAS, ANCHO, 512, 1, "ple"});
        escribir_tabla(otra_, OpcionesTabla{FILAS, ANCHO, 512, 2, "ple"});
        prueba::envejecer(servida_);
    }
    DirectorioTemporal dir_;
    const std::string servida_ = dir_ / "servida";
    const std::string otra_ = dir_ / "otra";
};

TEST_F(DiscoVigilado, OtraTablaCopiadaEncimaNoSeSirveNunca) {
    Disco disco;
    disco.hilos = 4;
    // The test owns the clock, so time moves only when the test adds to reloj.
    Instante reloj = 0;
    disco.reloj = [&] { return reloj; };
    disco.abrir(servida_, 0);
    // 3 rows take the direct path and 40 rows go to the readers.
    for (const std::size_t cuantas : {3u, 40u}) {  // leídas por quien llama y por los lectores
        std::vector<std::uint32_t> ids(cuantas);
        for (std::size_t k = 0; k < cuantas; ++k) ids[k] = (k * 37) % FILAS;
        std::vector<std::uint8_t> destino(cuantas * ANCHO);
        ASSERT_TRUE(disco.leer_filas(ids, destino.data()));
        EXPECT_EQ(ajenas(ids, destino), 0u);
    }
    const std::uint64_t leidas = disco.filas_leidas.load();

    // From here on, the file on disk holds seed-2 rows at the same offsets.
    prueba::copiar_encima(otra_, servida_);
    for (int vuelta = 0; vuelta < 3; ++vuelta) {
        // Each of the three rounds advances the clock by two seconds and expects both paths to
        // fail.
        reloj += segundos(2);
        for (const std::size_t cuantas : {3u, 40u}) {
            std::vector<std::uint32_t> ids(cuantas, 7);
            std::vector<std::uint8_t> destino(cuantas * ANCHO);
            EXPECT_FALSE(disco.leer_filas(ids, destino.data()));
        }
    }
    // Failed reads add no rows.
    EXPECT_EQ(disco.filas_leidas.load(), leidas);
}

// Lectores sin parar mientras otra tabla se copia encima una y otra vez: toda lectura que el
// Disco da por buena tiene las filas de la tabla abierta, nunca las de la copiada.
TEST_F(DiscoVigilado, NingunaFilaDeLaCopiaSaleComoBuena) {
    Disco disco;
    disco.hilos = 4;
    disco.abrir(servida_, 0);
    std::atomic<bool> parar{false};
    std::atomic<std::uint64_t> buenas{0}, malas{0};
    std::vector<std::jthread> lectores;
    for (int h = 0; h < 3; ++h) {
        lectores.emplace_back([&, h] {
            std::uint64_t semilla = static_cast<std::uint64_t>(h) * 7919 + 1;
            while (!parar.load()) {
                // Seed parity picks 5 or 30 rows, which mixes both paths.
                const std::size_t cuantas = (semilla % 2 == 0) ? 5 : 30;
                std::vector<std::uint32_t> ids(cuantas);
                for (auto& id : ids) {
                    // A 64-bit linear congruential step; the bits from 33 upward choose the row.
                    semilla = semilla * 6364136223846793005ull + 1442695040888963407ull;
                    id = (semilla >> 33) % FILAS;
                }
                std::vector<std::uint8_t> destino(cuantas * ANCHO);
                if (disco.leer_filas(ids, destino.data())) {
                    buenas.fetch_add(1);
                    malas.fetch_add(ajenas(ids, destino));
                }
            }
        });
    }
    while (buenas.load() < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 5; ++i) prueba::copiar_encima(otra_, servida_, 4096);
    parar.store(true);
    // Clearing the vector joins every jthread, whose loops end because parar is set.
    lectores.clear();
    // Failed reads are not inspected; only reads reported as good must hold seed-1 rows.
    EXPECT_EQ(malas.load(), 0u);
    std::vector<std::uint32_t> ids{1};
    std::vector<std::uint8_t> destino(ANCHO);
    // After the copies, reads keep failing.
    EXPECT_FALSE(disco.leer_filas(ids, destino.data()));
}

}  // namespace
}  // namespace zelvar
