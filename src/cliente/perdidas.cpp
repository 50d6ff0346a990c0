/*
 * Decides which ids a request treats as lost, using two environment settings read once per
 * process. Each non-negative id is hashed and compared with a threshold scaled from the fraction.
 */
#include "cliente/perdidas.hpp"

#include <cstdlib>
#include <cstring>

namespace zelvar {

AjustesPerdidas leer_ajustes_de_perdidas() {
    AjustesPerdidas a;
    // Text that strtod cannot parse gives 0, which leaves the simulation off.
    if (const char* p = std::getenv("ZELVAR_PERDIDAS")) a.perdidas = std::strtod(p, nullptr);
    if (const char* r = std::getenv("ZELVAR_RELLENO")) a.rellenar_con_anterior = std::strcmp(r, "anterior") == 0;
    return a;
}

const AjustesPerdidas& ajustes_de_perdidas() {
    static const AjustesPerdidas ajustes = leer_ajustes_de_perdidas();
    return ajustes;
}

bool fila_perdida(std::int64_t v, const AjustesPerdidas& a) {
    if (v < 0 || !a.activa()) return false;
    // This early return is needed because fraction × 2^64 would not fit in 64 bits. For example,
    // 0.25 gives a threshold of 2^62, about a quarter of hashes.
    if (a.perdidas >= 1.0) return true;
    constexpr double DOS_A_LA_64 = 18446744073709551616.0;
    const auto umbral = static_cast<std::uint64_t>(a.perdidas * DOS_A_LA_64);
    const std::uint64_t x = static_cast<std::uint64_t>(v);
    const std::uint64_t h = ((x * 0x9E3779B97F4A7C15ull) ^ 0xD6E8FEB86659FD93ull) * 0xBF58476D1CE4E5B9ull;
    return h < umbral;
}

}  // namespace zelvar
