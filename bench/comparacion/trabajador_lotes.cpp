/*
 * Runs the compared systems over their pre-built batches of ids and measures them. `elegir` picks
 * a system by index, `calentar` warms it up without timing, and `correr` times each `traer` until
 * the time limit passes. Every `traer` writes into the single buffer `destino_`, so only the last
 * batch can be checked against the seed. For systems that go through the cache, `correr` keeps a
 * pointer to each batch it fetched and afterwards adds up the distinct ids per batch, memoized in
 * `distintas_`.
 */
#include "comparacion/trabajador_lotes.hpp"

#include <algorithm>
#include <stdexcept>

#include "comparacion/comprobar.hpp"
#include "comparacion/lotes.hpp"

namespace zelvar::comparacion {

// `destino_` holds one full batch of FILAS_POR_LOTE × ancho bytes and is overwritten by every
// `traer`.
TrabajadorLotes::TrabajadorLotes(std::vector<SistemaConLotes> sistemas, std::uint64_t semilla, std::uint32_t ancho)
    : sistemas_(std::move(sistemas)), semilla_(semilla), ancho_(ancho), destino_(FILAS_POR_LOTE * ancho) {}

SistemaConLotes& TrabajadorLotes::elegir(std::size_t sistema) {
    if (sistema >= sistemas_.size()) throw std::runtime_error("turno de un sistema que no existe");
    return sistemas_[sistema];
}

void TrabajadorLotes::comprobar(const SistemaConLotes& s, std::span<const std::int64_t> lote) const {
    // Systems whose bytes are not table rows (the local loop) are never checked.
    if (s.sistema->devuelve_filas()) comprobar_filas(semilla_, lote, destino_.data(), ancho_);
}

void TrabajadorLotes::calentar(std::size_t sistema, Instante plazo) {
    SistemaConLotes& s = elegir(sistema);
    std::span<const std::int64_t> lote;
    const Instante inicio = ahora_monotono();
    const auto seguir = [&](std::size_t hechos) {
        // Shared batches run until the time limit `plazo`; otherwise each batch runs exactly once.
        return s.lotes.compartida() ? ahora_monotono() - inicio < plazo : hechos < s.lotes.lotes();
    };
    for (std::size_t n = 0; seguir(n); ++n) {
        lote = s.lotes.siguiente();
        s.sistema->traer(lote, destino_.data());
    }
    // Only the last batch is still in `destino_`; nothing is checked if no batch ran.
    if (!lote.empty()) comprobar(s, lote);
}

std::uint64_t TrabajadorLotes::distintas(const std::int64_t* lote) {
    // The result is memoized by batch pointer and read as FILAS_POR_LOTE ids. For example,
    // {3,1,3,2} sorts to {1,2,3,3}, and `unique` leaves 3.
    const auto [hecho, nuevo] = distintas_.try_emplace(lote, 0);
    if (nuevo) {
        std::vector<std::int64_t> ids(lote, lote + FILAS_POR_LOTE);
        std::sort(ids.begin(), ids.end());
        hecho->second = static_cast<std::uint64_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
    }
    return hecho->second;
}

Cuenta TrabajadorLotes::correr(std::size_t sistema, Instante plazo) {
    SistemaConLotes& s = elegir(sistema);
    Cuenta cuenta;
    cuenta.latencias.reserve(4096);
    traidos_.clear();
    std::span<const std::int64_t> lote;
    const Instante inicio = ahora_monotono();
    // `do`/`while` runs at least one batch even when `plazo` is already zero.
    do {
        lote = s.lotes.siguiente();
        const Instante antes = ahora_monotono();
        s.sistema->traer(lote, destino_.data());
        const Instante despues = ahora_monotono();
        cuenta.latencias.push_back(despues - antes);
        // Distinct ids are counted after the timed loop, so sorting them never adds to the
        // measured latencies.
        traidos_.push_back(lote.data());
        cuenta.filas += lote.size();
        cuenta.ns = despues - inicio;
    } while (cuenta.ns < plazo);
    comprobar(s, lote);
    if (s.sistema->pasa_por_cache()) {
        for (const std::int64_t* l : traidos_) cuenta.distintas += distintas(l);
    }
    return cuenta;
}

}  // namespace zelvar::comparacion
