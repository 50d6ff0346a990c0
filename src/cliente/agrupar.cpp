#include "cliente/agrupar.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace zelvar {
namespace {

constexpr std::size_t UMBRAL_RADIX = 256;

// Ordenación radix LSD de los pares por sus 32 bits altos (el id), en dígitos de 8 bits; se
// salta cada pasada cuyo dígito es el mismo en todos los pares. Estable: dentro de un id, las
// posiciones quedan ascendentes.
void ordenar_por_id(std::vector<std::uint64_t>& pares, std::vector<std::uint64_t>& aux) {
    const std::size_t n = pares.size();
    aux.resize(n);
    std::array<std::array<std::uint32_t, 256>, 4> cuentas{};
    for (std::uint64_t p : pares) {
        for (int d = 0; d < 4; ++d) ++cuentas[d][(p >> (32 + 8 * d)) & 0xFF];
    }
    for (int d = 0; d < 4; ++d) {
        auto& c = cuentas[d];
        if (std::any_of(c.begin(), c.end(), [n](std::uint32_t k) { return k == n; })) continue;
        std::uint32_t suma = 0;
        for (auto& k : c) suma += std::exchange(k, suma);
        for (std::uint64_t p : pares) aux[c[(p >> (32 + 8 * d)) & 0xFF]++] = p;
        pares.swap(aux);
    }
}

}  // namespace

void agrupar_ids(const std::int64_t* ids, std::uint64_t cuantas, std::int64_t desde, std::int64_t limite,
                 Agrupacion& g) {
    if (cuantas >= NINGUNO) throw std::length_error("demasiados ids en una sola petición");
    g.pares.clear();
    g.lugar.assign(cuantas, NINGUNO);
    for (std::uint64_t i = 0; i < cuantas; ++i) {
        if (ids[i] >= desde && ids[i] < limite) {
            g.pares.push_back(static_cast<std::uint64_t>(ids[i]) << 32 | i);
        }
    }
    if (g.pares.size() < UMBRAL_RADIX) {
        std::sort(g.pares.begin(), g.pares.end());
    } else {
        ordenar_por_id(g.pares, g.aux);
    }
    g.pedidas.clear();
    for (std::uint64_t p : g.pares) {
        const auto id = static_cast<std::uint32_t>(p >> 32);
        if (g.pedidas.empty() || g.pedidas.back() != id) g.pedidas.push_back(id);
        g.lugar[static_cast<std::uint32_t>(p)] = static_cast<std::uint32_t>(g.pedidas.size() - 1);
    }
}

}  // namespace zelvar
