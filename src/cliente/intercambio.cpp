/*
 * Runs a client's two exchanges with its peer. INFO sets the socket time limits and checks the
 * table on each new connection. FILAS sends a header plus the raw ids and reads back the rows.
 * Both rest on enviar_completo and recibir_completo, which loop until every byte has moved or
 * twice the budget has passed. Each failure records its reason and closes the socket through
 * fallar, except a SIN_ORIGEN reply, which leaves the socket open.
 */
#include "cliente/intercambio.hpp"

#include <sys/socket.h>

#include <bit>
#include <cerrno>

#include "comun/errores.hpp"
#include "comun/formatear.hpp"
#include "comun/plazo_socket.hpp"

namespace zelvar {
namespace {

// INFO is refused if a row is wider than 2^20 bytes or the table has more than 2^32 rows.
constexpr std::uint32_t ANCHO_MAXIMO = 1048576;
constexpr std::uint64_t FILAS_MAXIMAS = 4294967296ull;

// The loop deadline is twice the budget from the start of the call, so a 500 ms budget gives 1000
// ms. Each single send or recv is bounded on its own by the socket timeout set in poner_plazos.
Instante limite_de(const Cliente& c) ZELVAR_REQUIERE(c.mutex) { return c.ahora() + 2 * ms(presupuesto_ms(c)); }

bool fallar(Cliente& c, std::string texto) ZELVAR_REQUIERE(c.mutex) {
    c.ultimo_error = std::move(texto);
    // Closing the socket here is what lets pedir_al_par see a dead link and reconnect.
    c.fd.cerrar();
    return false;
}

bool poner_plazos(Cliente& c) ZELVAR_REQUIERE(c.mutex) {
    if (!poner_plazo_socket(c.fd.get(), std::chrono::milliseconds(presupuesto_ms(c)))) {
        return fallar(c, "setsockopt: " + texto_de_error(errno));
    }
    return true;
}

}  // namespace

bool enviar_completo(Cliente& c, const void* datos, std::size_t n) {
    const Instante limite = limite_de(c);
    const auto* p = static_cast<const std::uint8_t*>(datos);
    while (n > 0) {
        // The deadline is checked only before each call, so a send already started can outlast it.
        if (c.ahora() > limite) {
            c.por_tiempo = true;
            return fallar(c, "envío: " + texto_de_error(EAGAIN));
        }
        const ssize_t r = ::send(c.fd.get(), p, n, MSG_NOSIGNAL);
        if (r <= 0) {
            // A zero return sets no errno, so e is 0 and the failure does not count as a timeout.
            const int e = r < 0 ? errno : 0;
            c.por_tiempo = r < 0 && (e == EAGAIN || e == EWOULDBLOCK);
            return fallar(c, "envío: " + texto_de_error(e));
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool recibir_completo(Cliente& c, void* datos, std::size_t n) {
    const Instante limite = limite_de(c);
    auto* p = static_cast<std::uint8_t*>(datos);
    while (n > 0) {
        ssize_t r = -1;
        int e = EAGAIN;
        // Past the deadline recv is skipped and e stays EAGAIN, so the failure is reported as a
        // timeout.
        if (c.ahora() <= limite) {
            r = ::recv(c.fd.get(), p, n, 0);
            e = errno;
        }
        if (r > 0) {
            p += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        if (r == 0) {
            c.por_tiempo = false;
            return fallar(c, "el servidor cerró la conexión");
        }
        if (e == EAGAIN || e == EWOULDBLOCK) {
            c.por_tiempo = true;
            return fallar(c, formatear("sin respuesta en {} ms", presupuesto_ms(c)));
        }
        c.por_tiempo = false;
        return fallar(c, "recepción: " + texto_de_error(e));
    }
    return true;
}

bool pedir_info(Cliente& c) {
    if (!poner_plazos(c)) return false;
    const BytesCabecera peticion = codificar(peticion_info());
    if (!enviar_completo(c, peticion.data(), peticion.size())) return false;
    BytesCabecera bytes{};
    if (!recibir_completo(c, bytes.data(), bytes.size())) return false;
    const CabeceraRespuesta r = decodificar_respuesta(bytes.data());
    if (!respuesta_de_zelvar(r)) return fallar(c, "respuesta que no es de zelvar (magia o versión distintas)");
    if (r.estado != 0) return fallar(c, formatear("el servidor rechaza INFO (estado {})", r.estado));
    BytesInfo cuerpo{};
    if (!recibir_completo(c, cuerpo.data(), cuerpo.size())) return false;
    const InfoTabla info = decodificar_info(cuerpo.data());
    if (info.ancho == 0 || info.ancho > ANCHO_MAXIMO || info.filas > FILAS_MAXIMAS) {
        return fallar(c, formatear("INFO no válido ({} filas de {} B)", info.filas, info.ancho));
    }
    // These checks apply only once a table has been accepted. From then on, a reconnect to a
    // server with a different huella or width fails.
    if (c.huella_conocida != 0 && info.huella != c.huella_conocida) {
        return fallar(c, "el servidor sirve ahora otra tabla (huella distinta): no se usa");
    }
    const std::uint32_t ancho_conocido = c.ancho_conocido.load(std::memory_order_relaxed);
    if (ancho_conocido != 0 && info.ancho != ancho_conocido) {
        return fallar(c, formatear("el servidor sirve ahora filas de otro ancho ({} B en vez de {} B): no se usa",
                                   info.ancho, ancho_conocido));
    }
    c.info = info;
    c.huella_conocida = info.huella;
    c.ancho_conocido.store(info.ancho, std::memory_order_relaxed);
    return true;
}

bool pedir_filas(Cliente& c, const std::uint32_t* ids, std::size_t n, std::uint8_t* filas) {
    // The count is narrowed to 32 bits, so callers keep n below 2^32.
    const BytesCabecera cabecera = codificar(peticion_filas(static_cast<std::uint32_t>(n)));
    if (!enviar_completo(c, cabecera.data(), cabecera.size())) return false;
    // Ids are sent straight from memory, which gives the wire order only on little-endian hosts.
    static_assert(std::endian::native == std::endian::little, "los ids viajan tal como están en memoria");
    if (!enviar_completo(c, ids, n * sizeof(std::uint32_t))) return false;
    BytesCabecera bytes{};
    if (!recibir_completo(c, bytes.data(), bytes.size())) return false;
    const CabeceraRespuesta r = decodificar_respuesta(bytes.data());
    if (!respuesta_de_zelvar(r)) return fallar(c, "respuesta que no es de zelvar (magia o versión distintas)");
    // This path skips fallar so the socket stays open, and pedir_al_par then returns false without
    // reconnecting.
    if (r.estado == static_cast<std::uint32_t>(Estado::SIN_ORIGEN)) {
        c.ultimo_error = "el agente local no tiene servidor ni disco para estas filas";
        return false;
    }
    // A count other than n would misalign the row read, so it is treated as a rejection.
    if (r.estado != 0 || r.cuenta != n) {
        return fallar(c, formatear("el servidor rechaza la petición (estado {})", r.estado));
    }
    // Rows go straight into the caller's buffer: 3 ids of 128-byte rows read 384 bytes.
    return recibir_completo(c, filas, n * c.info.ancho);
}

}  // namespace zelvar
