/*
 * Each public function wraps one system call (recv, send, read, pread or write) in a lambda that
 * takes the bytes already moved and a count, and hands it to `mover`. That loop keeps calling
 * until all `n` bytes move, a call returns 0, or a call fails. The result says how many bytes
 * moved, the errno, and whether the whole block moved.
 */
#include "comun/entero.hpp"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zelvar {
namespace {

// Repite `paso(desplazamiento, cuantos)` hasta mover `n` bytes, un 0 o un error.
template <class Paso>
Movido mover(std::size_t n, Interrupcion interrupcion, std::size_t tope, Paso paso) {
    Movido m;
    while (m.hecho < n) {
        // Each call asks for at most `tope` bytes; with n = 20 MiB and tope = 8 MiB the calls ask
        // for 8, 8 and 4 MiB, and fewer when a call moves less.
        const ssize_t r = paso(m.hecho, std::min(tope, n - m.hecho));
        // EINTR is retried only with `reintentar`; with `acabar` it falls through and is recorded
        // as the error.
        if (r < 0 && errno == EINTR && interrupcion == Interrupcion::reintentar) continue;
        if (r < 0) {
            m.error = errno;
            return m;
        }
        // A return of 0 leaves `error` at 0 and `entero` false: the peer closed or the file ends
        // there.
        if (r == 0) return m;
        m.hecho += static_cast<std::size_t>(r);
    }
    // With n = 0 the loop never runs and the result is complete with `hecho` 0.
    m.entero = true;
    return m;
}

}  // namespace

Movido recibir_entero(int fd, void* destino, std::size_t n, Interrupcion interrupcion) {
    auto* p = static_cast<char*>(destino);
    return mover(n, interrupcion, SIN_TOPE, [&](std::size_t i, std::size_t k) { return ::recv(fd, p + i, k, 0); });
}

Movido enviar_entero(int fd, const void* datos, std::size_t n, Interrupcion interrupcion) {
    const auto* p = static_cast<const char*>(datos);
    return mover(n, interrupcion, SIN_TOPE,
                 [&](std::size_t i, std::size_t k) { return ::send(fd, p + i, k, MSG_NOSIGNAL); });
}

Movido leer_entero(int fd, void* destino, std::size_t n, Interrupcion interrupcion) {
    auto* p = static_cast<char*>(destino);
    return mover(n, interrupcion, SIN_TOPE, [&](std::size_t i, std::size_t k) { return ::read(fd, p + i, k); });
}

Movido leer_entero_en(int fd, void* destino, std::size_t n, std::uint64_t posicion, std::size_t tope) {
    auto* p = static_cast<char*>(destino);
    return mover(n, Interrupcion::reintentar, tope, [&](std::size_t i, std::size_t k) {
        // The offset advances with the bytes already read, so a short read resumes where it
        // stopped; pread leaves the descriptor's own position untouched.
        return ::pread(fd, p + i, k, static_cast<off_t>(posicion + i));
    });
}

Movido escribir_entero(int fd, const void* datos, std::size_t n, Interrupcion interrupcion, std::size_t tope) {
    const auto* p = static_cast<const char*>(datos);
    return mover(n, interrupcion, tope, [&](std::size_t i, std::size_t k) { return ::write(fd, p + i, k); });
}

}  // namespace zelvar
