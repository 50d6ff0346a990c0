/*
 * Connects a Cliente to its peer. conectar_lista tries the addresses in a rotating order. For each
 * one, analizar_direccion splits it into `host` and `puerto`, and conectar picks the Unix or the
 * TCP path. Both paths end with the INFO exchange in pedir_info. On success the index is recorded,
 * the 30 s timer for returning to the first address is armed, and the cache is attached once.
 * volver_a_la_primera retries the first address while holding the current descriptor as a
 * fallback. Every failure goes through fallar, which records the text and closes `fd`.
 */
#include "cliente/conexion.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "cliente/adjunto_cache.hpp"
#include "cliente/intercambio.hpp"
#include "comun/errores.hpp"
#include "protocolo/direccion.hpp"

namespace zelvar {
namespace {

// 107 characters plus the terminating NUL fill the 108-byte sun_path.
constexpr std::size_t RUTA_UNIX_MAXIMA = 107;
constexpr Instante PERIODO_PREFERIDO = segundos(30);

// Always false, so callers can write `return fallar(...)`.
bool fallar(Cliente& c, std::string texto) ZELVAR_REQUIERE(c.mutex) {
    c.ultimo_error = std::move(texto);
    c.fd.cerrar();
    return false;
}

bool conectar_unix(Cliente& c) ZELVAR_REQUIERE(c.mutex) {
    // Drops the "unix:" prefix, leaving the filesystem path.
    const std::string ruta = c.host.substr(5);
    if (ruta.size() > RUTA_UNIX_MAXIMA) {
        return fallar(c, "ruta de socket demasiado larga (máximo 107): " + ruta);
    }
    sockaddr_un dir{};
    dir.sun_family = AF_UNIX;
    // Copies the NUL too; the length check above keeps it inside sun_path.
    std::memcpy(dir.sun_path, ruta.c_str(), ruta.size() + 1);
    Descriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valido() || ::connect(s.get(), reinterpret_cast<const sockaddr*>(&dir), sizeof dir) != 0) {
        const int e = errno;
        // Only a created socket whose connect gave ENOENT or ECONNREFUSED counts as nobody behind;
        // a socket() failure does not.
        c.fallo_en_el_acto = s.valido() && (e == ENOENT || e == ECONNREFUSED);
        return fallar(c, "no se puede conectar con " + ruta + ": " + texto_de_error(e));
    }
    c.fd = std::move(s);
    return pedir_info(c);
}

// Conecta un socket no bloqueante con plazo; devuelve 0 o el error del intento.
int conectar_con_plazo(int s, const addrinfo& a, std::int32_t plazo_ms) {
    // A non-blocking connect may succeed at once; EINPROGRESS means it is pending and poll waits
    // for writability.
    if (::connect(s, a.ai_addr, a.ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    pollfd p{s, POLLOUT, 0};
    // Both a timeout (0) and a poll error (-1) are reported as ETIMEDOUT.
    if (::poll(&p, 1, plazo_ms) != 1) return ETIMEDOUT;
    int pendiente = 0;
    socklen_t largo = sizeof pendiente;
    // SO_ERROR holds the outcome of the pending connect; 0 means connected.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &pendiente, &largo) != 0) return ETIMEDOUT;
    return pendiente;
}

// Deja el socket conectado en modo bloqueante y sin retardo de Nagle.
bool preparar_tcp(Cliente& c) ZELVAR_REQUIERE(c.mutex) {
    // Clears the O_NONBLOCK set at creation for the timed connect, so later reads and writes
    // block.
    const int banderas = ::fcntl(c.fd.get(), F_GETFL);
    const int sin_nagle = 1;
    if (banderas < 0 || ::fcntl(c.fd.get(), F_SETFL, banderas & ~O_NONBLOCK) != 0 ||
        ::setsockopt(c.fd.get(), IPPROTO_TCP, TCP_NODELAY, &sin_nagle, sizeof sin_nagle) != 0) {
        return fallar(c, "no se puede preparar la conexión con " + c.host + ":" + c.puerto + ": " +
                             texto_de_error(errno));
    }
    return true;
}

bool conectar_tcp(Cliente& c) ZELVAR_REQUIERE(c.mutex) {
    addrinfo pistas{};
    pistas.ai_family = AF_UNSPEC;
    pistas.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    // getaddrinfo reports through its return code, not errno, hence gai_strerror.
    const int r = ::getaddrinfo(c.host.c_str(), c.puerto.c_str(), &pistas, &lista);
    if (r != 0) return fallar(c, std::string("getaddrinfo: ") + ::gai_strerror(r));
    // Frees the resolved list on every return below.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> dueno(lista, &::freeaddrinfo);
    // The final message carries the error of the last address tried.
    int error = 0;
    for (const addrinfo* a = lista; a != nullptr; a = a->ai_next) {
        Descriptor s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!s.valido()) {
            error = errno;
            continue;
        }
        // Each resolved address gets its own conexion_ms, so three addresses can take up to three
        // times the limit.
        error = conectar_con_plazo(s.get(), *a, c.conexion_ms);
        if (error == 0) {
            c.fd = std::move(s);
            // Once a socket connects, a failure in preparar_tcp or pedir_info ends the attempt
            // without trying the remaining resolved addresses.
            return preparar_tcp(c) && pedir_info(c);
        }
    }
    return fallar(c, "no se puede conectar con " + c.host + ":" + c.puerto + ": " + texto_de_error(error));
}

}  // namespace

bool analizar_direccion(Cliente& c, const std::string& d) {
    if (es_direccion_unix(d)) {
        c.host = d;
        c.puerto.clear();
        return true;
    }
    if (const std::optional<std::string> error = error_de_direccion(d)) {
        c.ultimo_error = *error;
        return false;
    }
    // The last ':' is the split point, so "[::1]:7000" gives "[::1]" and "7000", and then the
    // brackets are removed.
    const std::size_t dos_puntos = d.rfind(':');
    c.host = d.substr(0, dos_puntos);
    c.puerto = d.substr(dos_puntos + 1);
    if (!c.host.empty() && c.host.front() == '[') {
        // Drops the first and last characters; a lone "[" becomes empty.
        c.host = c.host.size() >= 2 ? c.host.substr(1, c.host.size() - 2) : std::string();
    }
    return true;
}

bool conectar(Cliente& c) {
    c.fd.cerrar();
    return es_direccion_unix(c.host) ? conectar_unix(c) : conectar_tcp(c);
}

bool conectar_lista(Cliente& c, std::size_t desde) {
    if (c.direcciones.empty()) {
        c.ultimo_error.clear();
        return false;
    }
    std::string razones;
    bool todas_en_el_acto = true;
    for (std::size_t k = 0; k < c.direcciones.size(); ++k) {
        // Wraps around: with three addresses and desde = 2 the order is 2, 0, 1.
        const std::size_t i = (desde + k) % c.direcciones.size();
        // Reset before each attempt, because a parse failure in analizar_direccion never sets it
        // and must count as not-in-the-spot.
        c.fallo_en_el_acto = false;
        if (analizar_direccion(c, c.direcciones[i]) && conectar(c)) {
            c.indice_direccion = i;
            c.proximo_preferido = c.ahora() + PERIODO_PREFERIDO;
            // The cache is attached only when none is attached yet, so reconnecting keeps the
            // mapping already in use.
            if (!c.cache.adjunta() && !c.sin_cache) adjuntar_cache(c);
            return true;
        }
        todas_en_el_acto = todas_en_el_acto && c.fallo_en_el_acto;
        if (!razones.empty()) razones += "; ";
        razones += c.ultimo_error;
    }
    c.fallo_en_el_acto = todas_en_el_acto;
    c.ultimo_error = std::move(razones);
    return false;
}

void volver_a_la_primera(Cliente& c) {
    const Instante ahora = c.ahora();
    // Nothing to do when already on the first address, disconnected, or before the deadline.
    if (c.indice_direccion == 0 || !c.fd.valido() || ahora < c.proximo_preferido) return;
    // The deadline moves before the attempt, so a failed retry waits another 30 s.
    c.proximo_preferido = ahora + PERIODO_PREFERIDO;
    // conectar closes `fd` first, so the current connection is moved aside to survive a failed
    // attempt; host, puerto and error are saved because the attempt overwrites them.
    Descriptor apartado = std::move(c.fd);
    std::string host = c.host, puerto = c.puerto, error = c.ultimo_error;
    if (analizar_direccion(c, c.direcciones.front()) && conectar(c)) {
        c.indice_direccion = 0;
        if (!c.cache.adjunta() && !c.sin_cache) adjuntar_cache(c);
        return;  // `apartado` se cierra al salir
    }
    // Failure: restores the previous connection and its address and error text.
    c.fd = std::move(apartado);
    c.host = std::move(host);
    c.puerto = std::move(puerto);
    c.ultimo_error = std::move(error);
}

}  // namespace zelvar
