/*
 * Parses a metrics address into host and port, then opens a listening socket for it and tags any
 * runtime_error with " (métricas)".
 */
#include "metricas/direccion_metricas.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "comun/decimal.hpp"

namespace zelvar {

std::optional<DireccionMetricas> analizar_direccion_metricas(std::string_view texto) {
    // Splits at the last colon, so in "[::1]:9100" the host part is "[::1]" and the port is
    // "9100".
    const std::size_t dos_puntos = texto.rfind(':');
    if (dos_puntos == std::string_view::npos) return std::nullopt;
    std::string_view host = texto.substr(0, dos_puntos);
    if (!host.empty() && host.front() == '[') {
        // Fewer than 3 characters means "[]" with nothing inside; otherwise the brackets are
        // stripped.
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt;  // un IPv6 sin corchetes es ambiguo
    }
    const std::string_view puerto = texto.substr(dos_puntos + 1);
    // The length check caps the port at 5 characters before it is read as a number in 0..65535.
    if (host.empty() || puerto.size() > 5) return std::nullopt;
    const std::optional<std::uint64_t> numero = leer_decimal(puerto, 0, 65535);
    if (!numero) return std::nullopt;
    return DireccionMetricas{std::string(host), static_cast<std::uint16_t>(*numero)};
}

Escucha abrir_escucha_metricas(const DireccionMetricas& d, std::string_view texto) {
    try {
        // Cola corta: el punto atiende pocas conexiones a la vez y las demás esperan poco.
        return abrir_escucha(DireccionEscucha{d.host, std::to_string(d.puerto)}, texto, 64);
    } catch (const std::runtime_error& e) {
        // Only runtime_error is rewrapped; other exceptions pass through unchanged.
        throw std::runtime_error(std::string(e.what()) + " (métricas)");
    }
}

}  // namespace zelvar
