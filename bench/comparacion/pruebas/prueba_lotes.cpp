// Lotes de la comparación: muestreo de Zipf, permutaciones, índices y fuentes de lotes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "comparacion/lotes.hpp"
#include "comparacion/procesos.hpp"

namespace zelvar::comparacion {
namespace {

// H(n, s) = suma de 1/k^s para k de 1 a n (aproximada por Euler-Maclaurin si n es grande).
double armonico(std::uint64_t n, double s) {
    // Up to a million terms the sum is exact, and it runs from k = n down to 1 so the smallest
    // terms are added first and lose less to rounding.
    if (n <= 1'000'000) {
        double h = 0;
        for (std::uint64_t k = n; k >= 1; --k) h += std::pow(static_cast<double>(k), -s);
        return h;
    }
    // Beyond a million, the exact sum up to m is extended by the integral of x^-s from m to n
    // (ln(n/m) when s = 1) plus half the difference of the end terms. For example, n = 100,000,000
    // with s = 1 adds ln(100) ≈ 4.605 to H(1,000,000, 1).
    const double m = 1'000'000;
    double h = armonico(1'000'000, s);
    const double nd = static_cast<double>(n);
    h += s == 1.0 ? std::log(nd / m) : (std::pow(nd, 1 - s) - std::pow(m, 1 - s)) / (1 - s);
    return h + 0.5 * (std::pow(nd, -s) - std::pow(m, -s));
}

struct CasoZipf {
    std::uint64_t n;
    double s;
};

class ZipfFrecuencias : public ::testing::TestWithParam<CasoZipf> {};

// Las frecuencias de los primeros rangos se acercan a 1/(k^s · H(n, s)) (5 desviaciones típicas)
// y ninguna muestra sale de [1, n].
TEST_P(ZipfFrecuencias, SiguenLaLeyYNoSalenDelIntervalo) {
    const auto [n, s] = GetParam();
    const MuestreoZipf zipf(n, s);
    // A fixed seed makes every run draw the same samples, so a pass or failure repeats.
    std::mt19937_64 azar(7);
    constexpr int MUESTRAS = 400'000;
    std::map<std::uint64_t, int> cuentas;
    for (int i = 0; i < MUESTRAS; ++i) {
        const std::uint64_t k = zipf(azar);
        ASSERT_GE(k, 1u);
        ASSERT_LE(k, n);
        // Only ranks 1 to 5 are tallied, because those are the only ones the check below compares.
        if (k <= 5) ++cuentas[k];
    }
    const double h = armonico(n, s);
    // The min keeps n = 1 and n = 3 to the ranks that exist.
    for (std::uint64_t k = 1; k <= std::min<std::uint64_t>(5, n); ++k) {
        const double p = std::pow(static_cast<double>(k), -s) / h;
        // Each count is binomial with standard deviation √(N·p·(1−p)). The extra 1 in the
        // tolerance leaves a margin when p = 1 (n = 1), where σ is 0.
        const double sigma = std::sqrt(MUESTRAS * p * (1 - p));
        EXPECT_NEAR(cuentas[k], MUESTRAS * p, 5 * sigma + 1) << "rango " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, ZipfFrecuencias,
                         ::testing::Values(CasoZipf{1, 1.0}, CasoZipf{3, 1.0}, CasoZipf{1000, 1.0},
                                           CasoZipf{100'000'000, 1.0}, CasoZipf{50, 2.0}, CasoZipf{10'000, 0.5}));

// Both zero elements and exponents that are not positive and finite are rejected.
TEST(Zipf, RechazaParametrosFueraDeRango) {
    EXPECT_THROW(MuestreoZipf(0, 1.0), std::invalid_argument);
    EXPECT_THROW(MuestreoZipf(10, 0.0), std::invalid_argument);
    EXPECT_THROW(MuestreoZipf(10, -1.0), std::invalid_argument);
    EXPECT_THROW(MuestreoZipf(10, INFINITY), std::invalid_argument);
}

// Cada permutación toca todos los índices una vez, para tamaños pares, impares y potencias de dos.
TEST(PermutacionAfin, EsUnaBiyeccion) {
    // Each image must fall in [0, n) and none may repeat. With n outputs, that proves every index
    // is hit exactly once.
    for (const std::uint64_t n : {1ull, 2ull, 3ull, 7ull, 64ull, 1000ull, 3ull * 4096, 10ull * (1 << 20)}) {
        for (const std::uint64_t semilla : {0ull, 1ull, 99ull}) {
            const PermutacionAfin p(n, semilla);
            std::vector<bool> visto(n);
            for (std::uint64_t x = 0; x < n; ++x) {
                const std::uint64_t y = p(x);
                ASSERT_LT(y, n);
                ASSERT_FALSE(visto[y]) << "n " << n << " semilla " << semilla << " repite " << y;
                visto[y] = true;
            }
        }
    }
    // Both an empty domain and one of 2^32 + 1 are rejected.
    EXPECT_THROW(PermutacionAfin(0, 1), std::invalid_argument);
    EXPECT_THROW(PermutacionAfin((1ull << 32) + 1, 1), std::invalid_argument);
}

// Índices vecinos no quedan vecinos: la permutación esparce las filas calientes.
TEST(PermutacionAfin, SeparaIndicesVecinos) {
    // Over 1000 consecutive pairs, fewer than 10 may land within 4096 of each other.
    const std::uint64_t n = 10 * (1 << 20);
    const PermutacionAfin p(n, 41);
    int cercanos = 0;
    for (std::uint64_t x = 0; x < 1000; ++x) {
        const std::uint64_t a = p(x), b = p(x + 1);
        if ((a > b ? a - b : b - a) < 4096) ++cercanos;
    }
    EXPECT_LT(cercanos, 10);
}

TEST(GenerarIndices, SonReproduciblesYCaenEnElUniverso) {
    for (const Distribucion d : {Distribucion::uniforme, Distribucion::zipf}) {
        // Equal arguments must reproduce the same vector, and changing only the last argument must
        // change it.
        const auto a = generar_indices(d, 1234, 50'000, 5);
        EXPECT_EQ(a, generar_indices(d, 1234, 50'000, 5));
        EXPECT_NE(a, generar_indices(d, 1234, 50'000, 6));
        for (const std::uint32_t x : a) ASSERT_LT(x, 1234u);
    }
}

// Zipf sobre cien millones plegado en un universo pequeño: el índice más pedido recoge el rango 1
// y todos los congruentes con él, y el uniforme no tiene ninguno tan frecuente.
TEST(GenerarIndices, ZipfConcentraYUniformeNo) {
    constexpr std::uint64_t UNIVERSO = 1'000'000;
    constexpr std::size_t N = 400'000;
    // This returns the share of the N draws taken by the single most repeated index; for the bound
    // below, 0.0001 of 400,000 is 40 draws.
    const auto frecuencia_maxima = [&](Distribucion d) {
        std::map<std::uint32_t, int> cuentas;
        int maxima = 0;
        for (const std::uint32_t x : generar_indices(d, UNIVERSO, N, 3)) maxima = std::max(maxima, ++cuentas[x]);
        return static_cast<double>(maxima) / N;
    };
    // The expected share sums the Zipf probabilities of every rank that folds onto the same index
    // as rank 1.
    const double h = armonico(RANGOS_ZIPF, 1.0);
    double esperada = 0;  // rangos 1, 1 + U, 1 + 2U, ...
    for (std::uint64_t k = 1; k <= RANGOS_ZIPF; k += UNIVERSO) esperada += 1.0 / static_cast<double>(k) / h;
    EXPECT_NEAR(frecuencia_maxima(Distribucion::zipf), esperada, 0.004);
    EXPECT_LT(frecuencia_maxima(Distribucion::uniforme), 0.0001);
}

TEST(RecorridoSinRepetir, DaCadaPosicionUnaVez) {
    // That is 20,483 positions. The set being as large as the vector shows no repeats, and its
    // largest element must be 20,482.
    const auto r = recorrido_sin_repetir(5 * 4096 + 3, 9);
    std::set<std::uint32_t> distintos(r.begin(), r.end());
    EXPECT_EQ(distintos.size(), r.size());
    EXPECT_EQ(*distintos.rbegin(), 5u * 4096 + 2);
}

TEST(SecuenciaDeIds, TraduceYCompletaElUltimoLote) {
    const std::vector<std::uint32_t> traduccion = {100, 200, 300};
    // Indices 2, 0, 1, 2, 2 translate to 300, 100, 200, 300, 300. Positions 5 and 6 hold 300 and
    // 100 again, because the batch is padded by repeating the sequence from its start.
    const auto s = secuencia_de_ids({2, 0, 1, 2, 2}, &traduccion);
    ASSERT_EQ(s->size(), FILAS_POR_LOTE);
    EXPECT_EQ(std::vector<std::int64_t>(s->begin(), s->begin() + 7),
              (std::vector<std::int64_t>{300, 100, 200, 300, 300, 300, 100}));
    // Without a table the ids pass through and also repeat: 5, 6, 5, 6.
    const auto sin = secuencia_de_ids({5, 6}, nullptr);
    EXPECT_EQ((*sin)[0], 5);
    EXPECT_EQ((*sin)[3], 6);
    // Index 9 is past the three-entry table.
    EXPECT_THROW((void)secuencia_de_ids({9}, &traduccion), std::out_of_range);
}

FuenteLotes::Secuencia numerada(std::size_t lotes) {
    // Row i holds i, so the first value of batch j is j·FILAS_POR_LOTE and names the batch.
    auto v = std::make_shared<std::vector<std::int64_t>>(lotes * FILAS_POR_LOTE);
    for (std::size_t i = 0; i < v->size(); ++i) (*v)[i] = static_cast<std::int64_t>(i);
    return v;
}

TEST(FuenteLotes, CiclicaEmpiezaDondeSeLeDiceYDaLaVuelta) {
    // Starting at batch 2 of 3, the source yields 2, 0, 1 and then wraps to 2.
    FuenteLotes f = FuenteLotes::ciclica(numerada(3), 2);
    for (const std::int64_t primero : {2, 0, 1, 2}) {
        const auto lote = f.siguiente();
        ASSERT_EQ(lote.size(), FILAS_POR_LOTE);
        EXPECT_EQ(lote.front(), primero * static_cast<std::int64_t>(FILAS_POR_LOTE));
    }
    // A sequence of 10 values is rejected with invalid_argument.
    EXPECT_THROW(FuenteLotes::ciclica(std::make_shared<std::vector<std::int64_t>>(10), 0), std::invalid_argument);
}

// Tres procesos que comparten el cursor se reparten los lotes sin que ninguno se repita.
TEST(FuenteLotes, CompartidaRepartePorProcesosSinRepetir) {
    // 3 × 40 = 120 batches, exactly the length of the sequence, so all of them must be handed out
    // once.
    constexpr int PROCESOS = 3, POR_PROCESO = 40;
    const auto ids = numerada(PROCESOS * POR_PROCESO);
    CursorCompartido cursor;
    Tuberia tubo = crear_tuberia();
    std::vector<ProcesoHijo> hijos;
    for (int p = 0; p < PROCESOS; ++p) {
        hijos.push_back(ProcesoHijo::lanzar([&] {
            FuenteLotes f = FuenteLotes::compartida(ids, cursor);
            for (int i = 0; i < POR_PROCESO; ++i) {
                const std::int64_t primero = f.siguiente().front();
                if (!enviar_todo(tubo.escritura.get(), &primero, sizeof primero)) return 1;
            }
            return 0;
        }));
    }
    for (auto& h : hijos) ASSERT_EQ(h.esperar(), 0);
    // The parent's write end is closed after every child has exited, so the read loop ends at
    // end-of-file instead of blocking.
    tubo.escritura.cerrar();
    std::set<std::int64_t> vistos;
    std::int64_t primero = 0;
    while (recibir_todo(tubo.lectura.get(), &primero, sizeof primero)) EXPECT_TRUE(vistos.insert(primero).second);
    EXPECT_EQ(vistos.size(), static_cast<std::size_t>(PROCESOS * POR_PROCESO));
}

}  // namespace
}  // namespace zelvar::comparacion
