// Lecturas de la caché frente a una copia simple de filas sueltas desde un arreglo ordinario del
// mismo tamaño, ambos muy por encima de las cachés del procesador. Se comparan las filas/s
// (items_per_second) de las tres en la misma ejecución. La máquina se comparte: conviene alternar
// repeticiones y mirar medianas, por ejemplo
//   bench_cache --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//               --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "directorio_bench.hpp"

namespace zelvar {
namespace {

constexpr std::uint32_t ANCHO = 128;
constexpr std::uint64_t CONJUNTOS = std::uint64_t{1} << 20;  // 8 Mi ranuras, 1,5 GB
constexpr std::size_t LOTE = 4096;
constexpr std::size_t IDS_AL_AZAR = std::size_t{1} << 22;

// La caché llena, un arreglo ordinario del mismo tamaño y sucesiones de ids al azar para ambos.
struct Datos {
    bench::DirectorioBench dir;
    CacheFilas cache;
    std::vector<std::uint8_t> arreglo;
    std::vector<std::uint32_t> ids_cache;    // filas presentes en la caché, en orden al azar
    std::vector<std::uint32_t> ids_arreglo;  // filas del arreglo, al azar

    Datos() {
        cache = crear_cache(0xBE4C, ANCHO, CONJUNTOS * VIAS);
        std::vector<std::uint8_t> fila(ANCHO);
        // El doble de filas distintas que ranuras: casi todas acaban ocupadas.
        for (std::uint32_t id = 0; id < 2 * CONJUNTOS * VIAS; ++id) {
            std::memcpy(fila.data(), &id, sizeof(id));
            insertar_fila(cache, id, fila.data());
        }
        std::vector<std::uint32_t> presentes;
        for (std::uint64_t k = 0; k < cache.num_conjuntos; ++k) {
            for (const Ranura& r : cache.conjuntos[k].ranuras) {
                if (r.clave != 0) presentes.push_back(static_cast<std::uint32_t>(r.clave - 1));
            }
        }
        std::mt19937_64 azar(7);
        for (std::size_t i = 0; i < IDS_AL_AZAR; ++i) ids_cache.push_back(presentes[azar() % presentes.size()]);

        arreglo.assign(cache.longitud, 1);
        const std::uint64_t filas_arreglo = arreglo.size() / ANCHO;
        for (std::size_t i = 0; i < IDS_AL_AZAR; ++i)
            ids_arreglo.push_back(static_cast<std::uint32_t>(azar() % filas_arreglo));
    }
};

Datos& datos() {
    static const std::unique_ptr<Datos> d = std::make_unique<Datos>();
    return *d;
}

// El siguiente lote de ids de `ids`, dando la vuelta al final.
const std::uint32_t* siguiente_lote(const std::vector<std::uint32_t>& ids, std::size_t& pos) {
    if (pos + LOTE > ids.size()) pos = 0;
    const std::uint32_t* lote = ids.data() + pos;
    pos += LOTE;
    return lote;
}

void BM_reunir_memcpy(benchmark::State& estado) {
    Datos& d = datos();
    std::vector<std::uint8_t> destino(LOTE * ANCHO);
    std::size_t pos = 0;
    for (auto _ : estado) {
        const std::uint32_t* ids = siguiente_lote(d.ids_arreglo, pos);
        for (std::size_t l = 0; l < LOTE; ++l) {
            std::memcpy(destino.data() + l * ANCHO, d.arreglo.data() + std::uint64_t{ids[l]} * ANCHO, ANCHO);
        }
        benchmark::DoNotOptimize(destino.data());
        benchmark::ClobberMemory();
    }
    estado.SetItemsProcessed(static_cast<std::int64_t>(estado.iterations() * LOTE));
}

void BM_buscar_fila(benchmark::State& estado) {
    Datos& d = datos();
    std::vector<std::uint8_t> destino(LOTE * ANCHO);
    std::size_t pos = 0;
    std::size_t aciertos = 0;
    for (auto _ : estado) {
        const std::uint32_t* ids = siguiente_lote(d.ids_cache, pos);
        for (std::size_t l = 0; l < LOTE; ++l) aciertos += buscar_fila(d.cache, ids[l], destino.data() + l * ANCHO);
        benchmark::DoNotOptimize(destino.data());
    }
    estado.SetItemsProcessed(static_cast<std::int64_t>(estado.iterations() * LOTE));
    estado.counters["aciertos"] = static_cast<double>(aciertos) / static_cast<double>(estado.iterations() * LOTE);
}

void BM_buscar_lote(benchmark::State& estado) {
    Datos& d = datos();
    std::vector<std::uint8_t> destino(LOTE * ANCHO);
    std::vector<std::uint8_t> acierto(LOTE);
    std::size_t pos = 0;
    std::size_t aciertos = 0;
    for (auto _ : estado) {
        const std::uint32_t* ids = siguiente_lote(d.ids_cache, pos);
        aciertos += buscar_lote(d.cache, ids, LOTE, destino.data(), acierto.data());
        benchmark::DoNotOptimize(destino.data());
    }
    estado.SetItemsProcessed(static_cast<std::int64_t>(estado.iterations() * LOTE));
    estado.counters["aciertos"] = static_cast<double>(aciertos) / static_cast<double>(estado.iterations() * LOTE);
}

BENCHMARK(BM_reunir_memcpy)->MinTime(0.5);
BENCHMARK(BM_buscar_fila)->MinTime(0.5);
BENCHMARK(BM_buscar_lote)->MinTime(0.5);

}  // namespace
}  // namespace zelvar

BENCHMARK_MAIN();
