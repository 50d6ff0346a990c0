#include "metricas/direccion_metricas.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "comun/errores.hpp"
#include "comun/formatear.hpp"

namespace zelvar {
namespace {

std::optional<std::uint16_t> leer_puerto(std::string_view p) {
    if (p.empty() || p.size() > 5) return std::nullopt;
    std::uint32_t n = 0;
    for (const char c : p) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

struct LiberarDirecciones {
    void operator()(addrinfo* lista) const { freeaddrinfo(lista); }
};

std::string texto_real(const sockaddr_storage& s) {
    char ip[INET6_ADDRSTRLEN] = {};
    if (s.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(s);
        if (inet_ntop(AF_INET, &v4.sin_addr, ip, sizeof ip) == nullptr) return "?";
        return formatear("{}:{}", ip, ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(s);
    if (inet_ntop(AF_INET6, &v6.sin6_addr, ip, sizeof ip) == nullptr) return "?";
    return formatear("[{}]:{}", ip, ntohs(v6.sin6_port));
}

// Crea, enlaza y pone a escuchar un socket en `a`; vacío (con errno) si falla.
Descriptor escuchar_en(const addrinfo& a) {
    Descriptor fd(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
    const int uno = 1;
    if (!fd.valido() || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno) != 0) return {};
    if (a.ai_family == AF_INET6 && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &uno, sizeof uno) != 0) return {};
    if (::bind(fd.get(), a.ai_addr, a.ai_addrlen) != 0 || ::listen(fd.get(), 64) != 0) return {};
    return fd;
}

}  // namespace

std::optional<DireccionMetricas> analizar_direccion_metricas(std::string_view texto) {
    const std::size_t dos_puntos = texto.rfind(':');
    if (dos_puntos == std::string_view::npos) return std::nullopt;
    std::string_view host = texto.substr(0, dos_puntos);
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt;  // un IPv6 sin corchetes es ambiguo
    }
    const auto puerto = leer_puerto(texto.substr(dos_puntos + 1));
    if (host.empty() || !puerto) return std::nullopt;
    return DireccionMetricas{std::string(host), *puerto};
}

EscuchaMetricas abrir_escucha_metricas(const DireccionMetricas& d, std::string_view texto) {
    addrinfo pistas{};
    pistas.ai_family = AF_UNSPEC;
    pistas.ai_socktype = SOCK_STREAM;
    pistas.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* crudo = nullptr;
    const std::string puerto = std::to_string(d.puerto);
    const int r = ::getaddrinfo(d.host.c_str(), puerto.c_str(), &pistas, &crudo);
    if (r != 0) {
        throw std::runtime_error(
            formatear("no se puede escuchar en {} para las métricas: getaddrinfo: {}", texto, ::gai_strerror(r)));
    }
    const std::unique_ptr<addrinfo, LiberarDirecciones> lista(crudo);
    int ultimo_error = EADDRNOTAVAIL;
    for (const addrinfo* a = lista.get(); a != nullptr; a = a->ai_next) {
        Descriptor fd = escuchar_en(*a);
        sockaddr_storage real{};
        socklen_t largo = sizeof real;
        if (!fd.valido() || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&real), &largo) != 0) {
            ultimo_error = errno;
            continue;
        }
        return EscuchaMetricas{std::move(fd), texto_real(real)};
    }
    throw std::runtime_error(
        formatear("no se puede escuchar en {} para las métricas: {}", texto, texto_de_error(ultimo_error)));
}

}  // namespace zelvar
