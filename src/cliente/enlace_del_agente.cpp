/*
 * Sends an agent's list of ids to the peer in one FILAS exchange. The exported entry first rejects
 * a null client and counts too large for a header. It then takes the client's mutex and calls
 * soltar_lo_heredado and volver_a_la_primera before asking the peer. Every failure returns false
 * with a bounded reason, and exceptions become an internal-error reason.
 */
#include "cliente/enlace_del_agente.hpp"

#include <exception>

#include "cliente/cliente.hpp"
#include "cliente/conexion.hpp"
#include "cliente/pedir_al_par.hpp"
#include "cliente/texto_acotado.hpp"

namespace zelvar {
namespace {

// Ids que caben en la cuenta de una cabecera FILAS.
constexpr std::size_t MAXIMO_IDS = 0xFFFFFFFFu;

bool pedir_bajo_cerrojo(Cliente& c, const std::uint32_t* ids, std::size_t n, std::uint8_t* destino, char* razon,
                        int tam_razon) ZELVAR_EXCLUYE(c.mutex) {
    const Cerrojo bloqueo(c.mutex);
    soltar_lo_heredado(c);
    volver_a_la_primera(c);
    // With n = 0 the address reset above still runs, but nothing is sent.
    if (n == 0) return true;
    if (pedir_al_par(c, ids, n, destino)) return true;
    copiar_acotado(razon, tam_razon, c.ultimo_error.c_str());
    return false;
}

}  // namespace

bool pedir_por_el_enlace(Cliente* enlace, const std::uint32_t* ids, std::size_t n, std::uint8_t* destino,
                         char* razon, int tam_razon) noexcept {
    if (enlace == nullptr || n > MAXIMO_IDS) {
        copiar_acotado(razon, tam_razon, enlace == nullptr ? "cliente nulo" : "demasiados ids en una sola petición");
        return false;
    }
    try {
        return pedir_bajo_cerrojo(*enlace, ids, n, destino, razon, tam_razon);
    } catch (const std::exception& e) {
        // Zero rows and a null output mean fallo_interno only writes the reason, so destino is
        // left untouched.
        fallo_interno(*enlace, 0, nullptr, razon, tam_razon, e.what());
    } catch (...) {
        fallo_interno(*enlace, 0, nullptr, razon, tam_razon, nullptr);
    }
    return false;
}

}  // namespace zelvar
