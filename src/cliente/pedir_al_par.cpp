#include "cliente/pedir_al_par.hpp"

#include "cliente/conexion.hpp"
#include "cliente/intercambio.hpp"

namespace zelvar {
namespace {

constexpr Instante ESPERA_RECONEXION = segundos(5);

}  // namespace

bool pedir_al_par(Cliente& c, const std::uint32_t* ids, std::size_t n, std::uint8_t* filas) {
    c.por_tiempo = false;
    if (c.fd.valido()) {
        if (pedir_filas(c, ids, n, filas)) return true;
        if (c.por_tiempo) c.proxima_reconexion = c.ahora() + ESPERA_RECONEXION;
        if (c.fd.valido()) return false;  // SIN_ORIGEN: el enlace sigue en pie
    }
    if (c.ahora() < c.proxima_reconexion) return false;
    if (conectar_lista(c)) {
        if (pedir_filas(c, ids, n, filas)) return true;
    } else if (c.fallo_en_el_acto) {
        return false;
    }
    c.proxima_reconexion = c.ahora() + ESPERA_RECONEXION;
    return false;
}

}  // namespace zelvar
