// Lo que los bancos repiten al hablar por un descriptor: mandar y recibir bloques enteros (por
// tuberías y por TCP) y conectar con un puerto de 127.0.0.1. Una sola copia para bench/servidor y
// bench/comparacion.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "comun/descriptor.hpp"
#include "comun/errores.hpp"

namespace zelvar {

// Escribe los `n` bytes enteros (reintenta las escrituras cortas e interrumpidas).
// Devuelve false si el descriptor falla o el otro extremo está cerrado.
inline bool enviar_todo(int fd, const void* datos, std::size_t n) {
    const auto* p = static_cast<const char*>(datos);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Lee exactamente `n` bytes. Devuelve false si llega el final antes o el descriptor falla.
inline bool recibir_todo(int fd, void* datos, std::size_t n) {
    auto* p = static_cast<char*>(datos);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Conecta por TCP con 127.0.0.1:`puerto` sin retraso de Nagle. Falla con std::runtime_error.
inline Descriptor conectar_local(std::uint16_t puerto) {
    Descriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(puerto);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int si = 1;
    if (!s.valido() || ::connect(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &si, sizeof si) != 0) {
        throw std::runtime_error("no se conecta con 127.0.0.1:" + std::to_string(puerto) + ": " + texto_de_error(errno));
    }
    return s;
}

}  // namespace zelvar
