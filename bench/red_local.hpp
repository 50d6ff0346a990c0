// Lo que los bancos repiten al hablar por un descriptor: mandar y recibir bloques enteros (por
// tuberías y por TCP) y conectar con un puerto de 127.0.0.1. Una sola copia para bench/servidor y
// bench/comparacion.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "comun/descriptor.hpp"
#include "comun/entero.hpp"
#include "comun/errores.hpp"

namespace zelvar {

// Mandan o reciben los `n` bytes enteros (repiten las llamadas cortas e interrumpidas); false si
// el descriptor falla o el otro extremo cierra antes.
inline bool enviar_todo(int fd, const void* datos, std::size_t n) {
    return escribir_entero(fd, datos, n, Interrupcion::reintentar).entero;
}
inline bool recibir_todo(int fd, void* datos, std::size_t n) {
    return leer_entero(fd, datos, n, Interrupcion::reintentar).entero;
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
