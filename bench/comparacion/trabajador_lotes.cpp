#include "comparacion/trabajador_lotes.hpp"

#include <stdexcept>

#include "comparacion/comprobar.hpp"
#include "comparacion/lotes.hpp"

namespace zelvar::comparacion {

TrabajadorLotes::TrabajadorLotes(std::vector<SistemaConLotes> sistemas, std::uint64_t semilla, std::uint32_t ancho)
    : sistemas_(std::move(sistemas)), semilla_(semilla), ancho_(ancho), destino_(FILAS_POR_LOTE * ancho) {}

Cuenta TrabajadorLotes::correr(std::size_t sistema, Instante plazo) {
    if (sistema >= sistemas_.size()) throw std::runtime_error("turno de un sistema que no existe");
    SistemaConLotes& s = sistemas_[sistema];
    Cuenta cuenta;
    std::span<const std::int64_t> lote;
    const Instante inicio = ahora_monotono();
    do {
        lote = s.lotes.siguiente();
        s.sistema->traer(lote, destino_.data());
        cuenta.filas += lote.size();
        cuenta.ns = ahora_monotono() - inicio;
    } while (cuenta.ns < plazo);
    if (s.sistema->devuelve_filas()) comprobar_filas(semilla_, lote, destino_.data(), ancho_);
    return cuenta;
}

}  // namespace zelvar::comparacion
