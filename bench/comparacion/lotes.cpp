#include "comparacion/lotes.hpp"

#include <random>

#include "comparacion/permutacion.hpp"
#include "comparacion/zipf.hpp"

namespace zelvar::comparacion {

std::string_view nombre_de(Distribucion d) { return d == Distribucion::uniforme ? "uniforme" : "zipf"; }

std::vector<std::uint32_t> generar_indices(Distribucion d, std::uint64_t universo, std::size_t cuantos,
                                           std::uint64_t semilla) {
    const PermutacionAfin esparcir(universo, semilla);  // valida `universo`
    std::mt19937_64 azar(semilla);
    std::vector<std::uint32_t> indices(cuantos);
    if (d == Distribucion::uniforme) {
        std::uniform_int_distribution<std::uint64_t> uniforme(0, universo - 1);
        for (auto& x : indices) x = static_cast<std::uint32_t>(uniforme(azar));
        return indices;
    }
    const MuestreoZipf zipf(RANGOS_ZIPF, EXPONENTE_ZIPF);
    for (auto& x : indices) x = static_cast<std::uint32_t>(esparcir((zipf(azar) - 1) % universo));
    return indices;
}

std::vector<std::uint32_t> recorrido_sin_repetir(std::uint64_t n, std::uint64_t semilla) {
    const PermutacionAfin orden(n, semilla);
    std::vector<std::uint32_t> posiciones(n);
    for (std::uint64_t i = 0; i < n; ++i) posiciones[i] = static_cast<std::uint32_t>(orden(i));
    return posiciones;
}

}  // namespace zelvar::comparacion
