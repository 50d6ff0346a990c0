/*
 * Checks the shape of peer addresses without resolving anything: a Unix address is accepted as it
 * is, and a TCP address needs a decimal port after its last ':'.
 */
#include "protocolo/direccion.hpp"

#include "comun/decimal.hpp"

namespace zelvar {

bool puerto_valido(std::string_view puerto) { return leer_decimal(puerto, 0, 65535).has_value(); }

namespace {

bool es_unix(std::string_view d) { return d.size() > 4 && d.substr(0, 5) == "unix:"; }

}  // namespace

std::optional<std::string> error_de_direccion(std::string_view d) {
    if (es_unix(d)) return std::nullopt;
    // Splitting at the last ':' keeps "[::1]:80" whole up to the port, and "host" alone fails.
    const std::size_t dos_puntos = d.rfind(':');
    if (dos_puntos == std::string_view::npos) return "dirección sin puerto: " + std::string(d);
    if (!puerto_valido(d.substr(dos_puntos + 1))) {
        return "puerto no válido (un número de 0 a 65535): " + std::string(d);
    }
    return std::nullopt;
}

}  // namespace zelvar
