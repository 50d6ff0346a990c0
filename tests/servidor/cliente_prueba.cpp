/*
 * Builds request bytes and drives a blocking loopback TCP connection for the server tests.
 * cabecera lays out magic, version, operation, count and four zero bytes in little-endian order,
 * 16 bytes in all, and peticion_filas appends each id as four more. Every receive goes through
 * recibir_en, which either fills the whole buffer or throws. recibir_respuesta decodes the same
 * 16-byte layout, reading the last four bytes as status.
 */
#include "servidor/cliente_prueba.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "comun/entero.hpp"

namespace zelvar::prueba {
namespace {

void poner_le(std::vector<std::uint8_t>& v, std::uint64_t valor, int bytes) {
    // Least significant byte first: valor 0x0102 with bytes 2 appends 0x02 and then 0x01.
    for (int i = 0; i < bytes; ++i) v.push_back(static_cast<std::uint8_t>(valor >> (8 * i)));
}

std::uint64_t tomar_le(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    // Walks from the last byte down so the first byte ends up lowest: the bytes 0x02, 0x01 give
    // 0x0102.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

[[noreturn]] void fallar(const char* que) {
    // Formats the current errno, so callers coming from a Movido must copy its error into errno
    // first, as enviar and recibir_en do.
    throw std::runtime_error(std::string(que) + ": " + std::strerror(errno));
}

}  // namespace

std::vector<std::uint8_t> cabecera(std::uint16_t operacion, std::uint32_t cuenta, std::uint32_t magia,
                                   std::uint16_t version) {
    std::vector<std::uint8_t> v;
    poner_le(v, magia, 4);
    poner_le(v, version, 2);
    poner_le(v, operacion, 2);
    poner_le(v, cuenta, 4);
    // A request sends zeros here; in a response this slot is read as estado.
    poner_le(v, 0, 4);
    return v;
}

std::vector<std::uint8_t> peticion_filas(const std::vector<std::uint32_t>& ids) {
    std::vector<std::uint8_t> v = cabecera(2, static_cast<std::uint32_t>(ids.size()));
    // Grows past the 16-byte header to hold 4 bytes per id, then fills them in place.
    v.resize(16 + ids.size() * 4);
    std::uint8_t* p = v.data() + 16;
    for (const std::uint32_t id : ids) {
        for (int i = 0; i < 4; ++i) *p++ = static_cast<std::uint8_t>(id >> (8 * i));
    }
    return v;
}

ClientePrueba::ClientePrueba(std::uint16_t puerto, std::chrono::milliseconds espera)
    : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (!fd_.valido()) fallar("socket");
    timeval tv{};
    // The timeout in milliseconds is split into seconds and microseconds: 2500 ms gives 2 s and
    // 500000 µs.
    tv.tv_sec = espera.count() / 1000;
    tv.tv_usec = (espera.count() % 1000) * 1000;
    // Each blocking recv gives up after espera, so a silent server becomes a failed receive rather
    // than a hang.
    if (setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) fallar("SO_RCVTIMEO");
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_port = htons(puerto);
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_.get(), reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) fallar("connect");
}

void ClientePrueba::enviar(const std::vector<std::uint8_t>& bytes) {
    const Movido m = enviar_entero(fd_.get(), bytes.data(), bytes.size(), Interrupcion::acabar);
    if (m.entero) return;
    errno = m.error;
    fallar("send");
}

void ClientePrueba::recibir_en(std::uint8_t* destino, std::size_t n) {
    const Movido m = recibir_entero(fd_.get(), destino, n, Interrupcion::acabar);
    if (m.entero) return;
    // A short transfer with no error code means the peer closed before n bytes arrived.
    if (m.error == 0) throw std::runtime_error("el servidor cerró la conexión a mitad de respuesta");
    errno = m.error;
    fallar("recv");
}

std::vector<std::uint8_t> ClientePrueba::recibir(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    recibir_en(v.data(), n);
    return v;
}

Respuesta ClientePrueba::recibir_respuesta() {
    const std::vector<std::uint8_t> b = recibir(16);
    Respuesta r;
    std::memcpy(r.magia.data(), b.data(), 4);
    r.version = static_cast<std::uint16_t>(tomar_le(b.data() + 4, 2));
    r.operacion = static_cast<std::uint16_t>(tomar_le(b.data() + 6, 2));
    r.cuenta = static_cast<std::uint32_t>(tomar_le(b.data() + 8, 4));
    r.estado = static_cast<std::uint32_t>(tomar_le(b.data() + 12, 4));
    return r;
}

bool ClientePrueba::cerrada_por_el_servidor() {
    std::uint8_t b = 0;
    const ssize_t r = recv(fd_.get(), &b, 1, 0);
    // A timeout means the server has not closed; a received byte also yields false, and only a
    // zero-length read counts as closed.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    return r == 0;
}

}  // namespace zelvar::prueba
