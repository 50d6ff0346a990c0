/*
 * Parses a store address into either a Unix socket path or a TCP host and port. "unix:" with
 * nothing after it falls through to the host:port rules and fails there.
 */
#include "comparacion/direccion.hpp"

#include <charconv>
#include <stdexcept>

namespace zelvar::comparacion {

Direccion leer_direccion(const std::string& texto) {
    Direccion d;
    if (texto.rfind("unix:", 0) == 0 && texto.size() > 5) {
        d.ruta = texto.substr(5);
        return d;
    }
    // Splitting at the last colon keeps any earlier colons in the host.
    const auto dos_puntos = texto.rfind(':');
    if (dos_puntos == std::string::npos || dos_puntos == 0) throw std::invalid_argument("dirección no válida: " + texto);
    const char* fin = texto.data() + texto.size();
    const auto [resto, ec] = std::from_chars(texto.data() + dos_puntos + 1, fin, d.puerto);
    if (ec != std::errc{} || resto != fin || d.puerto == 0) throw std::invalid_argument("puerto no válido: " + texto);
    d.host = texto.substr(0, dos_puntos);
    return d;
}

}  // namespace zelvar::comparacion
