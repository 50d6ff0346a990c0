#include "comparacion/servidor_bucle.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <vector>

#include "comun/errores.hpp"

namespace zelvar::comparacion {
namespace {

sockaddr_in bucle_local(std::uint16_t puerto) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(puerto);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

Descriptor escuchar() {
    Descriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in a = bucle_local(0);
    if (!s.valido() || ::bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(s.get(), 64) != 0) {
        throw std::runtime_error("el servidor del bucle no puede escuchar: " + texto_de_error(errno));
    }
    return s;
}

std::uint16_t puerto_de(int s) {
    sockaddr_in a{};
    socklen_t largo = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &largo) != 0) throw std::runtime_error("getsockname falló");
    return ntohs(a.sin_port);
}

void atender(Descriptor conexion, std::size_t bytes_peticion, std::size_t bytes_respuesta) {
    std::vector<std::uint8_t> peticion(bytes_peticion), respuesta(bytes_respuesta);
    // Each iteration answers one request; the loop ends as soon as recibir_todo or enviar_todo
    // reports failure.
    while (recibir_todo(conexion.get(), peticion.data(), peticion.size()) &&
           enviar_todo(conexion.get(), respuesta.data(), respuesta.size())) {
    }
}

int servir(int escucha, std::size_t bytes_peticion, std::size_t bytes_respuesta) {
    for (;;) {
        Descriptor c(::accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC));
        if (!c.valido()) {
            // Interrupted or aborted accepts are retried; any other error ends the child with
            // status 1.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return 1;
        }
        std::thread(atender, std::move(c), bytes_peticion, bytes_respuesta).detach();
    }
}

}  // namespace

ServidorBucle lanzar_servidor_bucle(std::size_t bytes_peticion, std::size_t bytes_respuesta) {
    const Descriptor escucha = escuchar();
    ServidorBucle s;
    s.puerto = puerto_de(escucha.get());
    const int fd = escucha.get();
    // The port is read before the child is launched, so clients can connect as soon as this
    // returns.
    s.proceso = ProcesoHijo::lanzar([&] { return servir(fd, bytes_peticion, bytes_respuesta); });
    return s;
}

Descriptor conectar_bucle(std::uint16_t puerto) {
    Descriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in a = bucle_local(puerto);
    const int si = 1;
    // TCP_NODELAY sends each small request at once instead of holding it to coalesce, which would
    // delay every round trip.
    if (!s.valido() || ::connect(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &si, sizeof si) != 0) {
        throw std::runtime_error("no se conecta con el servidor del bucle: " + texto_de_error(errno));
    }
    return s;
}

}  // namespace zelvar::comparacion
