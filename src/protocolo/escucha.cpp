/*
 * Parses listen text into a host and a port, resolves it, and opens a nonblocking listening socket
 * on the first resolved address that accepts bind and listen. analizar_escucha only checks the
 * shape of the text. abrir_escucha calls resolver and then tries escuchar_en on each candidate in
 * the order getaddrinfo returns them. It keeps the last errno so that the final exception names a
 * real cause. The resolved list is freed by ListaDirecciones whether abrir_escucha returns or
 * throws.
 */
#include "protocolo/escucha.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "comun/errores.hpp"
#include "comun/formatear.hpp"
#include "protocolo/direccion.hpp"

namespace zelvar {
namespace {

struct LiberarDirecciones {
    void operator()(addrinfo* lista) const { freeaddrinfo(lista); }
};
using ListaDirecciones = std::unique_ptr<addrinfo, LiberarDirecciones>;

// AF_UNSPEC lets the list hold both IPv4 and IPv6 candidates. A getaddrinfo failure becomes a
// runtime_error with gai_strerror's text, because its codes are not errno values.
ListaDirecciones resolver(const DireccionEscucha& d, std::string_view texto) {
    addrinfo pistas{};
    pistas.ai_family = AF_UNSPEC;
    pistas.ai_socktype = SOCK_STREAM;
    pistas.ai_flags = AI_PASSIVE;
    addrinfo* lista = nullptr;
    const int r = getaddrinfo(d.host.c_str(), d.puerto.c_str(), &pistas, &lista);
    if (r != 0) {
        throw std::runtime_error(
            formatear("no se puede escuchar en {}: getaddrinfo: {}", texto, gai_strerror(r)));
    }
    return ListaDirecciones(lista);
}

// Activa una opción entera de socket; false con errno si no se puede.
bool activar(int fd, int nivel, int opcion) {
    const int uno = 1;
    return setsockopt(fd, nivel, opcion, &uno, sizeof uno) == 0;
}

// Crea, enlaza y pone a escuchar un socket en `a`; un Descriptor vacío (y errno) si falla.
Descriptor escuchar_en(const addrinfo& a, int cola) {
    // With SOCK_NONBLOCK, accept on this listener returns EAGAIN instead of blocking, and
    // SOCK_CLOEXEC keeps the fd from passing across exec.
    Descriptor fd(socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
    if (!fd.valido()) return {};
    // Con SO_REUSEADDR un reinicio no espera a que caduquen las conexiones viejas (TIME_WAIT);
    // y con IPV6_V6ONLY "[::]:p" no se queda también con el IPv4 de "0.0.0.0:p".
    if (!activar(fd.get(), SOL_SOCKET, SO_REUSEADDR)) return {};
    if (a.ai_family == AF_INET6 && !activar(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY)) return {};
    if (bind(fd.get(), a.ai_addr, a.ai_addrlen) != 0) return {};
    if (listen(fd.get(), cola) != 0) return {};
    return fd;
}

}  // namespace

std::optional<DireccionEscucha> analizar_escucha(std::string_view texto) {
    const std::size_t dos_puntos = texto.rfind(':');
    if (dos_puntos == std::string_view::npos) return std::nullopt;
    std::string_view host = texto.substr(0, dos_puntos);
    const std::string_view puerto = texto.substr(dos_puntos + 1);
    // For "[::1]:80" the host is "[::1]". At least three bytes are required so that something
    // remains inside the brackets ("[]" is rejected), and then the brackets are stripped to "::1".
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || !puerto_valido(puerto)) return std::nullopt;
    return DireccionEscucha{std::string(host), std::string(puerto)};
}

Escucha abrir_escucha(const DireccionEscucha& d, std::string_view texto, int cola) {
    const ListaDirecciones lista = resolver(d, texto);
    // Used if the loop never records an errno, so the exception still gives a reason.
    int ultimo_error = EADDRNOTAVAIL;
    for (const addrinfo* a = lista.get(); a != nullptr; a = a->ai_next) {
        Descriptor fd = escuchar_en(*a, cola);
        if (!fd.valido()) {
            ultimo_error = errno;
            continue;
        }
        // Reading back the bound address reports the port the kernel picked when port 0 was
        // requested.
        sockaddr_storage real{};
        socklen_t largo = sizeof real;
        if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&real), &largo) != 0) {
            ultimo_error = errno;
            continue;
        }
        return Escucha{std::move(fd), texto_de_direccion(real)};
    }
    throw std::runtime_error(
        formatear("no se puede escuchar en {}: {}", texto, texto_de_error(ultimo_error)));
}

// An IPv6 socket on "::" port 8080 gives "[::]:8080". ntohs turns the network-order port back into
// host order.
std::string texto_de_direccion(const sockaddr_storage& direccion) {
    char ip[INET6_ADDRSTRLEN] = {};
    if (direccion.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(direccion);
        if (inet_ntop(AF_INET, &v4.sin_addr, ip, sizeof ip) == nullptr) return "?";
        return formatear("{}:{}", ip, ntohs(v4.sin_port));
    }
    if (direccion.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(direccion);
        if (inet_ntop(AF_INET6, &v6.sin6_addr, ip, sizeof ip) == nullptr) return "?";
        return formatear("[{}]:{}", ip, ntohs(v6.sin6_port));
    }
    return "?";
}

}  // namespace zelvar
