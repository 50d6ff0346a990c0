/*
 * Blocking helpers for tests that talk HTTP/1.1 to a local server over loopback TCP. pedir_http
 * connects, sends the whole request and reads until the peer closes. get builds a GET with
 * Connection: close, so the server's close marks the end of the response; it checks the status and
 * returns only the body. puerto_de pulls the port number out of an address text.
 */
#include "metricas/cliente_http.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>

#include "comun/entero.hpp"

namespace zelvar::prueba {

// Returns an empty Descriptor if either socket or connect fails. Callers detect this with
// valido().
Descriptor conectar_tcp(std::uint16_t puerto) {
    Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_port = htons(puerto);
    d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd.valido() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) return {};
    return fd;
}

bool enviar_todo(int fd, std::string_view datos) {
    return enviar_entero(fd, datos.data(), datos.size(), Interrupcion::acabar).entero;
}

// Returns nullopt once the overall deadline passes, even if some data arrived. A poll timeout or
// error just recomputes the remaining time. A recv error is treated like a close and returns what
// was read so far.
std::optional<std::string> leer_hasta_cierre(int fd, std::chrono::milliseconds plazo) {
    const auto fin = std::chrono::steady_clock::now() + plazo;
    std::string r;
    char b[4096];
    for (;;) {
        const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
        if (falta.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(falta.count())) <= 0) continue;
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n == 0) return r;
        if (n < 0) return r;  // un RST también es un cierre
        r.append(b, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> pedir_http(std::uint16_t puerto, std::string_view peticion) {
    const Descriptor fd = conectar_tcp(puerto);
    if (!fd.valido() || !enviar_todo(fd.get(), peticion)) return std::nullopt;
    return leer_hasta_cierre(fd.get());
}

std::optional<std::string> get(std::uint16_t puerto, std::string_view ruta, std::string_view estado_esperado) {
    const auto r = pedir_http(puerto, "GET " + std::string(ruta) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // The status check is a prefix match: "200" matches "HTTP/1.1 200 OK". The body is everything
    // after the first blank line, with no chunk decoding.
    if (!r || r->compare(0, 9, "HTTP/1.1 ") != 0 || r->compare(9, estado_esperado.size(), estado_esperado) != 0) {
        return std::nullopt;
    }
    const std::size_t cuerpo = r->find("\r\n\r\n");
    if (cuerpo == std::string::npos) return std::nullopt;
    return r->substr(cuerpo + 4);
}

std::uint16_t puerto_de(std::string_view direccion) {
    const std::size_t i = direccion.rfind(':');
    return static_cast<std::uint16_t>(std::strtoul(std::string(direccion.substr(i + 1)).c_str(), nullptr, 10));
}

}  // namespace zelvar::prueba
