/*
 * Builds the fixed id sequences the measurements request, merges them into one deduplicated list,
 * and stores that list as a raw native-endian file so loaders and measuring processes use the same
 * rows. Each sequence is LOTES_FIJOS · FILAS_POR_LOTE = 32 · 4096 = 131072 ids, drawn by
 * generar_indices with a fixed seed and padded into whole batches by secuencia_de_ids.
 */
#include "comparacion/conjuntos.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace zelvar::comparacion {
namespace {

// Semillas fijas: cada conjunto sale igual en cada ejecución y en cada proceso.
constexpr std::uint64_t SEMILLA_ACIERTOS = 11;
constexpr std::uint64_t SEMILLA_FALLOS = 22;
constexpr std::uint64_t SEMILLA_MIXTO = 41;

}  // namespace

FuenteLotes::Secuencia ids_aciertos(Distribucion d, const std::vector<std::uint32_t>& presentes) {
    // The distribution is added to the seed, so the uniform and Zipf hit sets use 11 and 12 and
    // differ. The drawn values are positions in `presentes`, which are translated to row ids, and
    // an empty `presentes` makes generar_indices throw.
    const auto semilla = SEMILLA_ACIERTOS + static_cast<std::uint64_t>(d);
    return secuencia_de_ids(generar_indices(d, presentes.size(), LOTES_FIJOS * FILAS_POR_LOTE, semilla), &presentes);
}

FuenteLotes::Secuencia ids_fallos_fijos(std::uint64_t filas) {
    return secuencia_de_ids(generar_indices(Distribucion::uniforme, filas, LOTES_FIJOS * FILAS_POR_LOTE, SEMILLA_FALLOS),
                            nullptr);
}

FuenteLotes::Secuencia ids_mixto(std::uint64_t filas, std::size_t lotes) {
    return secuencia_de_ids(generar_indices(Distribucion::zipf, filas, lotes * FILAS_POR_LOTE, SEMILLA_MIXTO), nullptr);
}

std::vector<std::uint32_t> union_de(const std::vector<FuenteLotes::Secuencia>& secuencias) {
    std::vector<std::uint32_t> ids;
    for (const auto& s : secuencias) {
        for (const std::int64_t id : *s) ids.push_back(static_cast<std::uint32_t>(id));
    }
    // Sorting first lets unique drop every duplicate, not only neighbouring ones.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void guardar_ids(const std::string& ruta, const std::vector<std::uint32_t>& ids) {
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(ids.data()), static_cast<std::streamsize>(ids.size() * sizeof(std::uint32_t)));
    if (!f.flush()) throw std::runtime_error("no se puede escribir " + ruta);
}

std::vector<std::uint32_t> leer_ids(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary | std::ios::ate);
    if (!f) throw std::runtime_error("no se puede abrir " + ruta);
    const auto bytes = static_cast<std::size_t>(f.tellg());
    // Opening at the end makes tellg the file size, and a size not divisible by 4 cannot hold
    // whole 32-bit ids.
    if (bytes % sizeof(std::uint32_t) != 0) throw std::runtime_error(ruta + " no es una lista de ids");
    std::vector<std::uint32_t> ids(bytes / sizeof(std::uint32_t));
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(ids.data()), static_cast<std::streamsize>(bytes))) {
        throw std::runtime_error("lectura corta de " + ruta);
    }
    return ids;
}

}  // namespace zelvar::comparacion
