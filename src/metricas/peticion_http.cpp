/*
 * Decides from the bytes received so far whether an HTTP/1.x request head is incomplete, malformed
 * or complete, and returns views into the caller's buffer for the method and path. Control bytes
 * are rejected across the whole input. The request line is checked as soon as its newline arrives,
 * and completion waits for the blank line.
 */
#include "metricas/peticion_http.hpp"

namespace zelvar {
namespace {

bool es_token(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c < 'A' || c > 'Z') return false;  // los métodos de HTTP van en mayúsculas
    }
    return true;
}

bool hay_control(std::string_view s) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // CR, LF and tab are allowed; any other byte below 0x20, or DEL, makes the input bad.
        if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t') || u == 0x7f) return true;
    }
    return false;
}

PeticionHttp mala() { return PeticionHttp{PeticionHttp::Estado::mala, {}, {}}; }

// La línea de petición sin su salto ni el '\r' final.
PeticionHttp linea_de_peticion(std::string_view linea) {
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    const std::size_t a = linea.find(' ');
    if (a == std::string_view::npos) return mala();
    const std::size_t b = linea.find(' ', a + 1);
    // Exactly two spaces are allowed, so a third one, as in a path containing a space, rejects the
    // line.
    if (b == std::string_view::npos || linea.find(' ', b + 1) != std::string_view::npos) return mala();
    const std::string_view metodo = linea.substr(0, a);
    std::string_view ruta = linea.substr(a + 1, b - a - 1);
    const std::string_view version = linea.substr(b + 1);
    if (!es_token(metodo) || ruta.empty() || ruta.front() != '/') return mala();
    if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9') return mala();
    // Drops the query: "GET /metrics?x=1 HTTP/1.1" yields path "/metrics".
    ruta = ruta.substr(0, ruta.find('?'));
    return PeticionHttp{PeticionHttp::Estado::completa, metodo, ruta};
}

}  // namespace

PeticionHttp analizar_peticion_http(std::string_view recibido) {
    if (hay_control(recibido)) return mala();
    const std::size_t salto = recibido.find('\n');
    if (salto == std::string_view::npos) return PeticionHttp{};
    PeticionHttp p = linea_de_peticion(recibido.substr(0, salto));
    if (p.estado == PeticionHttp::Estado::mala) return p;
    // La cabecera acaba en una línea vacía: "\r\n\r\n" o, de clientes laxos, "\n\n".
    const std::string_view resto = recibido.substr(salto);
    const bool final = resto.find("\n\r\n") != std::string_view::npos || resto.find("\n\n") != std::string_view::npos;
    if (!final) return PeticionHttp{};
    return p;
}

}  // namespace zelvar
