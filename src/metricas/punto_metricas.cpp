/*
 * Serves /metrics and /salud over HTTP from one thread that polls a stop eventfd, the listening
 * socket and a fixed pool of connection slots. Each slot is accepted, then reads, reparsing the
 * whole buffer on every recv. It then sends one response built by atender and is closed once that
 * is sent, on error, or when its deadline passes. The destructor signals the eventfd, which makes
 * bucle return. Input buffers are allocated once per slot in the constructor.
 */
#include "metricas/punto_metricas.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "comun/errores.hpp"
#include "comun/formatear.hpp"
#include "comun/registrar.hpp"
#include "metricas/peticion_http.hpp"
#include "metricas/texto_prometheus.hpp"

namespace zelvar {
namespace {

// Tras quedarse sin descriptores o sin memoria al aceptar, se deja de aceptar este tiempo.
constexpr Instante PAUSA_ACEPTAR = ms(100);

// Content-Length is always the body size, even for HEAD, where the body itself is left out; extra
// must already end in CRLF.
std::string respuesta(std::string_view estado, std::string_view tipo, std::string_view cuerpo, bool con_cuerpo,
                      std::string_view extra = {}) {
    std::string r = formatear("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n", estado,
                              tipo, cuerpo.size());
    r += extra;
    r += "\r\n";
    if (con_cuerpo) r += cuerpo;
    return r;
}

std::string texto_plano(std::string_view estado, std::string_view cuerpo, bool con_cuerpo = true,
                        std::string_view extra = {}) {
    return respuesta(estado, "text/plain; charset=utf-8", cuerpo, con_cuerpo, extra);
}

// La respuesta entera a una petición bien formada.
std::string atender(const PeticionHttp& p, const ManejadoresMetricas& m) {
    const bool get = p.metodo == "GET";
    const bool head = p.metodo == "HEAD";
    // The path is checked before the method, so POST /otra gets 404 rather than 405.
    if (p.ruta != "/metrics" && p.ruta != "/salud") return texto_plano("404 Not Found", "no existe\n");
    if (!get && !head) return texto_plano("405 Method Not Allowed", "solo GET o HEAD\n", true, "Allow: GET, HEAD\r\n");
    if (p.ruta == "/metrics") return respuesta("200 OK", TIPO_TEXTO_PROMETHEUS, m.metricas(), get);
    const Salud s = m.salud();
    if (s.bien) return texto_plano("200 OK", "ok\n", get);
    return texto_plano("503 Service Unavailable", s.motivo + "\n", get);
}

}  // namespace

PuntoMetricas::PuntoMetricas(Escucha escucha, ManejadoresMetricas manejadores, AjustesPuntoMetricas ajustes)
    : escucha_(std::move(escucha.fd)),
      direccion_(std::move(escucha.direccion)),
      manejadores_(std::move(manejadores)),
      ajustes_(std::move(ajustes)),
      parada_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      conexiones_(std::max<std::size_t>(1, ajustes_.max_conexiones)) {
    if (!parada_.valido()) throw std::runtime_error(formatear("eventfd: {}", texto_de_error(errno)));
    for (Conexion& c : conexiones_) {
        c.entrada = std::make_unique_for_overwrite<char[]>(ajustes_.max_peticion);
        c.salida.reserve(256);
    }
    // Started last, once every slot and the eventfd exist, because bucle reads them.
    hilo_ = std::thread([this] { bucle(); });
}

PuntoMetricas::~PuntoMetricas() {
    const std::uint64_t uno = 1;
    // Si la escritura fallase (no puede con un eventfd abierto) el hilo no pararía: se nota en join.
    (void)!::write(parada_.get(), &uno, sizeof uno);
    hilo_.join();
}

int PuntoMetricas::espera_ms(Instante ahora) const {
    Instante limite = -1;
    const auto considerar = [&](Instante t) {
        if (limite < 0 || t < limite) limite = t;
    };
    for (const Conexion& c : conexiones_) {
        if (c.fd.valido()) considerar(c.plazo);
    }
    // A pending pause counts as a deadline, so poll wakes when accepting may resume.
    if (pausa_hasta_ > ahora) considerar(pausa_hasta_);
    if (limite < 0) return -1;
    const Instante falta = limite - ahora;
    if (falta <= 0) return 0;
    // Rounds up to whole milliseconds and caps at one second: 1.5 ms left waits 2 ms. With no open
    // connection and no pause, -1 lets poll wait only for events.
    return static_cast<int>(std::min<Instante>((falta + ms(1) - 1) / ms(1), 1000));
}

void PuntoMetricas::bucle() {
    std::vector<pollfd> fds;
    std::vector<Conexion*> de;
    fds.reserve(conexiones_.size() + 2);
    de.reserve(conexiones_.size() + 2);
    for (;;) {
        const Instante ahora = ajustes_.reloj();
        for (Conexion& c : conexiones_) {
            // Expired connections are closed before the poll set is built, so a slow client never
            // holds a slot past its deadline.
            if (c.fd.valido() && ahora >= c.plazo) cerrar(c);  // lenta, ociosa o atascada
        }
        fds.clear();
        de.clear();
        fds.push_back(pollfd{parada_.get(), POLLIN, 0});
        const bool aceptar_ahora = abiertas_ < conexiones_.size() && ahora >= pausa_hasta_;
        // While all slots are full or accepting is paused, the listening socket stays in the set
        // with no events, so it keeps index 1.
        fds.push_back(pollfd{escucha_.get(), static_cast<short>(aceptar_ahora ? POLLIN : 0), 0});
        // de is kept index-aligned with fds; the first two entries have no connection.
        de.assign(2, nullptr);
        for (Conexion& c : conexiones_) {
            if (!c.fd.valido()) continue;
            fds.push_back(pollfd{c.fd.get(), static_cast<short>(c.enviando ? POLLOUT : POLLIN), 0});
            de.push_back(&c);
        }
        const int n = ::poll(fds.data(), fds.size(), espera_ms(ahora));
        if (n < 0) {
            if (errno == EINTR || errno == ENOMEM) continue;
            registrar("métricas: poll: {}; el punto de métricas se detiene", texto_de_error(errno));
            return;
        }
        // Any event on the stop eventfd ends the thread before other work is done.
        if (fds[0].revents != 0) return;
        // Error and hang-up events also land here; the following recv or send then fails and
        // closes the slot.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Conexion& c = *de[i];
            if (c.enviando) {
                escribir(c);
            } else {
                leer(c);
            }
        }
        // Accepting runs after the connections, so slots freed in this round can take new clients.
        if ((fds[1].revents & POLLIN) != 0) aceptar(ajustes_.reloj());
    }
}

void PuntoMetricas::aceptar(Instante ahora) {
    // Fills every free slot in one call and stops at the first failed accept4, such as EAGAIN when
    // the queue is empty.
    for (Conexion& c : conexiones_) {
        if (c.fd.valido()) continue;
        Descriptor fd(::accept4(escucha_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valido()) {
            const int e = errno;
            // Running out of descriptors or memory pauses accepting for PAUSA_ACEPTAR instead of
            // spinning on a socket that stays readable.
            if (e == EMFILE || e == ENFILE || e == ENOMEM || e == ENOBUFS) pausa_hasta_ = ahora + PAUSA_ACEPTAR;
            return;  // EAGAIN, una conexión que murió en la cola u otro fallo pasajero
        }
        c.fd = std::move(fd);
        // The deadline covers the whole connection, reading and sending, not just idle time.
        c.plazo = ahora + ajustes_.plazo;
        c.recibidos = 0;
        c.enviando = false;
        c.enviados = 0;
        c.salida.clear();
        ++abiertas_;
    }
}

void PuntoMetricas::leer(Conexion& c) {
    const std::size_t hueco = ajustes_.max_peticion - c.recibidos;
    // A full buffer counts as 0 bytes read, so the slot is closed.
    const ssize_t n = hueco == 0 ? 0 : ::recv(c.fd.get(), c.entrada.get() + c.recibidos, hueco, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        cerrar(c);  // el cliente se fue (quizá a media petición) o el socket falló
        return;
    }
    c.recibidos += static_cast<std::size_t>(n);
    // Reparses from the start of the buffer on each arrival.
    contestar(c);
}

void PuntoMetricas::contestar(Conexion& c) {
    const PeticionHttp p = analizar_peticion_http(std::string_view(c.entrada.get(), c.recibidos));
    try {
        if (p.estado == PeticionHttp::Estado::mala) {
            c.salida = texto_plano("400 Bad Request", "petición no válida\n");
        } else if (p.estado == PeticionHttp::Estado::incompleta) {
            // An incomplete head keeps waiting until the buffer is full; it is then answered with
            // 431.
            if (c.recibidos < ajustes_.max_peticion) return;
            c.salida = texto_plano("431 Request Header Fields Too Large", "petición demasiado larga\n");
        } else {
            c.salida = atender(p, manejadores_);
        }
    } catch (const std::exception& e) {
        // A throwing handler becomes a 500 response and is logged, so one bad scrape does not stop
        // the thread.
        c.salida = texto_plano("500 Internal Server Error", "error interno\n");
        registrar("métricas: error al contestar ({})", e.what());
    }
    c.enviando = true;
    c.enviados = 0;
    // Tries to send at once; whatever does not fit waits for POLLOUT in bucle.
    escribir(c);
}

void PuntoMetricas::escribir(Conexion& c) {
    while (c.enviados < c.salida.size()) {
        const ssize_t n = ::send(c.fd.get(), c.salida.data() + c.enviados, c.salida.size() - c.enviados, MSG_NOSIGNAL);
        if (n > 0) {
            c.enviados += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The kernel buffer is full: keep the rest and resume on the next POLLOUT.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        break;
    }
    // Reached both when everything is sent and on a send error; cerrar tells the two apart by
    // enviados.
    cerrar(c);
}

void PuntoMetricas::cerrar(Conexion& c) {
    if (c.enviando && c.enviados == c.salida.size()) {
        // El FIN sale tras la respuesta; lo que el cliente aún mande ya no se lee.
        (void)::shutdown(c.fd.get(), SHUT_WR);
    }
    c.fd.cerrar();
    c.enviando = false;
    c.recibidos = 0;
    c.salida.clear();
    // Callers only close slots that hold a descriptor, which keeps abiertas_ equal to the number
    // of open slots.
    --abiertas_;
}

std::unique_ptr<PuntoMetricas> abrir_punto_metricas(const std::string& texto, ManejadoresMetricas manejadores) {
    const auto d = analizar_direccion_metricas(texto);
    if (!d) throw std::runtime_error("dirección de métricas no válida: " + texto);
    // The listening socket is opened before the object, so a bad address or a failed bind throws
    // before any thread starts.
    auto punto = std::make_unique<PuntoMetricas>(abrir_escucha_metricas(*d, texto), std::move(manejadores));
    registrar("métricas en http://{}/metrics (salud en /salud)", punto->direccion());
    return punto;
}

}  // namespace zelvar
