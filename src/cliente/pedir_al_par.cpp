#include "cliente/pedir_al_par.hpp"

#include "cliente/conexion.hpp"
#include "cliente/intercambio.hpp"

namespace zelvar {
namespace {

constexpr Instante ESPERA_RECONEXION = segundos(5);

}  // namespace

bool pedir_al_par(Cliente& c, const std::uint32_t* ids, std::size_t n, std::uint8_t* filas) {
    c.por_tiempo = false;
    std::size_t desde = 0;
    if (c.fd.valido()) {
        if (pedir_filas(c, ids, n, filas)) return true;
        if (c.fd.valido()) return false;  // SIN_ORIGEN: el enlace sigue en pie
        if (c.por_tiempo && c.direcciones.size() > 1) {
            // Un par que conecta y contesta a INFO pero no da las filas a tiempo (lento, parado o
            // cortado a medias) volvería a ganar la lista por ser el primero: se pasa en el acto a
            // las siguientes direcciones. A él se vuelve con la regla de los 30 s.
            desde = (c.indice_direccion + 1) % c.direcciones.size();
        } else if (c.por_tiempo) {
            c.proxima_reconexion = c.ahora() + ESPERA_RECONEXION;
        }
    }
    if (c.ahora() < c.proxima_reconexion) return false;
    if (conectar_lista(c, desde)) {
        if (pedir_filas(c, ids, n, filas)) return true;
    } else if (c.fallo_en_el_acto) {
        return false;
    }
    c.proxima_reconexion = c.ahora() + ESPERA_RECONEXION;
    return false;
}

}  // namespace zelvar
