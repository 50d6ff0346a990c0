// Direcciones de un Cliente y establecimiento de su conexión.
#pragma once

#include <string>

#include "cliente/cliente.hpp"

namespace zelvar {

// Parte una dirección en `host` y `puerto`: "unix:<ruta>" entera en `host`; si no, por el último
// ':' (quitando los corchetes de "[v6]"). Falla con "dirección sin puerto: " + d si no hay ':'.
bool analizar_direccion(Cliente& c, const std::string& d) ZELVAR_REQUIERE(c.mutex);

// Cierra la conexión actual, conecta con `host`/`puerto` (Unix, o TCP con plazo `conexion_ms`
// por dirección resuelta y sin Nagle) y hace el intercambio INFO. La razón de un fallo queda
// en `ultimo_error`.
bool conectar(Cliente& c) ZELVAR_REQUIERE(c.mutex);

// Prueba las direcciones en orden, empezando por la de índice `desde` (y siguiendo por el
// principio de la lista tras la última), hasta que una conecte; si ninguna, `ultimo_error` reúne
// las razones de todas separadas por "; " y `fallo_en_el_acto` dice si todas fueron sockets Unix
// inexistentes o que rehúsan. Al conectar adjunta la caché si no había ninguna (salvo `sin_cache`).
bool conectar_lista(Cliente& c, std::size_t desde = 0) ZELVAR_REQUIERE(c.mutex);

// Si el cliente está conectado por una dirección posterior y ya toca (cada 30 s), prueba de
// nuevo la primera; si no contesta, el cliente queda exactamente como estaba.
void volver_a_la_primera(Cliente& c) ZELVAR_REQUIERE(c.mutex);

}  // namespace zelvar
