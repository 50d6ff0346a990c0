// Petición de filas que aciertan todas en la caché compartida, frente a la búsqueda por lotes
// desnuda de los mismos ids, a la búsqueda fila a fila y a una copia simple desde un arreglo.
// La máquina se comparte: conviene alternar repeticiones y mirar medianas, por ejemplo
//   bench_cliente --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cliente/adjunto_cache.hpp"
#include "cliente/cache/cache_filas.hpp"
#include "cliente/cliente.hpp"
#include "cliente/obtener_filas.hpp"
#include "directorio_bench.hpp"

namespace {

using namespace zelvar;

constexpr std::uint32_t ANCHO = 128;
constexpr std::uint64_t CAPACIDAD = 1ull << 23;  // 8 Mi filas: 1,5 GB, mucho más que las cachés del procesador
constexpr std::uint32_t PRESENTES = 6'000'000;
constexpr std::size_t LOTE = 4096;
constexpr std::uint64_t HUELLA = 0xBE7C4;

struct Montaje {
    bench::DirectorioBench dir;  // el primero: se borra después de soltar la caché
    CacheFilas agente;
    std::unique_ptr<Cliente> cliente;
    std::vector<std::uint8_t> arreglo;  // las mismas filas en un arreglo corriente

    Montaje() {
        agente = crear_cache(HUELLA, ANCHO, CAPACIDAD);
        std::vector<std::uint8_t> fila(ANCHO);
        for (std::uint32_t id = 0; id < PRESENTES; ++id) {
            std::memcpy(fila.data(), &id, sizeof id);
            insertar_fila(agente, id, fila.data());
        }
        cliente = nuevo_cliente();
        cliente->info = InfoTabla{PRESENTES, ANCHO, 0, 0, HUELLA};
        adjuntar_cache(*cliente);
        arreglo.resize(static_cast<std::size_t>(PRESENTES) * ANCHO);
    }
    ~Montaje() {
        cliente.reset();
        soltar_cache(agente);
    }
};

Montaje& montaje() {
    static Montaje m;
    return m;
}

// Lotes de ids al azar que están todos en la caché (pueden repetirse algunos).
std::vector<std::int64_t> ids_al_azar(std::uint32_t semilla, std::size_t lotes) {
    std::mt19937 azar(semilla);
    std::uniform_int_distribution<std::uint32_t> id(0, PRESENTES - 1);
    std::vector<std::int64_t> v(LOTE * lotes);
    for (auto& x : v) x = id(azar);
    return v;
}

constexpr std::size_t LOTES = 64;

void BM_copia_desde_arreglo(benchmark::State& estado) {
    Montaje& m = montaje();
    const auto ids = ids_al_azar(1, LOTES);
    std::vector<std::uint8_t> destino(LOTE * ANCHO);
    std::size_t l = 0;
    for (auto _ : estado) {
        const std::int64_t* lote = ids.data() + (l++ % LOTES) * LOTE;
        for (std::size_t i = 0; i < LOTE; ++i) {
            std::memcpy(destino.data() + i * ANCHO, m.arreglo.data() + static_cast<std::size_t>(lote[i]) * ANCHO, ANCHO);
        }
        benchmark::DoNotOptimize(destino.data());
    }
    estado.SetItemsProcessed(static_cast<std::int64_t>(estado.iterations() * LOTE));
}

void BM_buscar_lote(benchmark::State& estado) {
    Montaje& m = montaje();
    const auto ids64 = ids_al_azar(1, LOTES);
    std::vector<std::uint32_t> ids(ids64.begin(), ids64.end());
    std::vector<std::uint8_t> destino(LOTE * ANCHO), acierto(LOTE);
    std::size_t l = 0;
    for (auto _ : estado) {
        const std::size_t n = buscar_lote(m.cliente->cache, ids.data() + (l++ % LOTES) * LOTE, LOTE, destino.data(), acierto.data());
        benchmark::DoNotOptimize(n);
    }
    estado.SetItemsProcessed(static_cast<std::int64_t>(estado.iterations() * LOTE));
}

void BM_buscar_fila(benchmark::State& estado) {
    Montaje& m = montaje();
    const auto ids = ids_al_azar(1, LOTES);
    std::vector<std::uint8_t> destino(LOTE * ANCHO);
    std::size_t l = 0;
    for (auto _ : estado) {
        const std::int64_t* lote = ids.data() + (l++ % LOTES) * LOTE;
        std::size_t aciertos = 0;
        for (std::size_t i = 0; i < LOTE; ++i) {
            aciertos += buscar_fila(m.cliente->cache, static_cast<std::uint32_t>(lote[i]), destino.data() + i * ANCHO);
        }
        benchmark::DoNotOptimize(aciertos);
    }
    estado.SetItemsProcessed(static_cast<std::int64_t>(estado.iterations() * LOTE));
}

void BM_traer_filas_aciertos(benchmark::State& estado) {
    Montaje& m = montaje();
    const auto ids = ids_al_azar(1, LOTES);
    std::vector<std::uint8_t> destino(LOTE * ANCHO);
    std::string error;
    std::size_t l = 0;
    for (auto _ : estado) {
        const int r = obtener_filas(*m.cliente, ids.data() + (l++ % LOTES) * LOTE, LOTE, 0, PRESENTES, destino.data(), error);
        if (r != 0) estado.SkipWithError("la petición falló");
    }
    estado.SetItemsProcessed(static_cast<std::int64_t>(estado.iterations() * LOTE));
}

BENCHMARK(BM_copia_desde_arreglo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_buscar_lote)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_buscar_fila)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_traer_filas_aciertos)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
