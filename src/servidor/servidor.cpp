/*
 * Runs the row server as a single-threaded epoll loop over non-blocking sockets. Each epoll
 * registration carries a 64-bit tag, and despachar uses it to route the event to one of four
 * handlers: the stop descriptor, the collector's notice, a listener by index, or a connection by
 * number, which is also its key in conexiones_. After each batch of events, servir does three
 * things in order: it retries connections waiting for memory, gives one turn to connections left
 * in listos_, and then handles deadlines (the report, timed drains, the accept pause and the stop
 * grace period). tras decides after each step whether a connection is destroyed or queued for
 * another turn.
 */
#include "servidor/servidor.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

#include "comun/errores.hpp"
#include "comun/formatear.hpp"
#include "comun/registrar.hpp"
#include "tabla/sello.hpp"

namespace zelvar {
namespace {

// Marcas de los eventos de epoll: qué descriptor avisa.
constexpr std::uint64_t MARCA_PARADA = 1;
constexpr std::uint64_t MARCA_AVISO = 2;
// Listener i gets 2^32 + i. despachar subtracts the base and compares the result with the listener
// count, so the tags 1 and 2 wrap to huge values and are never taken for a listener.
constexpr std::uint64_t MARCA_ESCUCHA = std::uint64_t{1} << 32;  // + índice de la escucha
// A connection's tag is bit 63 ORed with a counter. Any tag with that bit set is a connection, and
// the same value is its key in conexiones_.
constexpr std::uint64_t MARCA_CONEXION = std::uint64_t{1} << 63; // | número de la conexión

// Conexiones aceptadas de una vez antes de atender otros eventos.
constexpr int ACEPTADAS_POR_TURNO = 64;
// Tras quedarse sin descriptores (u otro fallo de accept) se deja de aceptar este tiempo.
constexpr Instante PAUSA_ACEPTACION = segundos(1);
// Espera máxima de epoll aunque no haya plazos cerca.
constexpr Instante ESPERA_MAXIMA = segundos(1);

// Parses and opens each address in order, and throws on the first one that is not valid.
std::vector<Escucha> abrir_escuchas(const std::vector<std::string>& textos) {
    std::vector<Escucha> escuchas;
    for (const std::string& texto : textos) {
        const std::optional<DireccionEscucha> d = analizar_escucha(texto);
        if (!d) throw std::runtime_error(formatear("no se puede escuchar en {}: dirección no válida", texto));
        escuchas.push_back(abrir_escucha(*d, texto));
    }
    return escuchas;
}

Descriptor crear_epoll() {
    Descriptor fd(epoll_create1(EPOLL_CLOEXEC));
    if (!fd.valido()) throw std::runtime_error(formatear("epoll_create1: {}", texto_de_error(errno)));
    return fd;
}

}  // namespace

// The initialisers follow the declaration order: fuente_ exists before recolector_ and entorno_,
// which take it. A thread count of 0 becomes 1 for the collector here and, in the body, for the
// stored value that registrar_arranque prints.
Servidor::Servidor(AjustesServidor ajustes)
    : ajustes_(std::move(ajustes)),
      fuente_(ajustes_.fichero, ajustes_.en_memoria),
      escuchas_(abrir_escuchas(ajustes_.escuchas)),
      epoll_(crear_epoll()),
      recolector_(fuente_, std::max(1u, ajustes_.hilos)),
      entorno_(fuente_, recolector_, ajustes_.reloj),
      informe_(ajustes_.reloj(), ajustes_.periodo_informe) {
    ajustes_.hilos = std::max(1u, ajustes_.hilos);
}

Servidor::~Servidor() = default;

std::vector<std::string> Servidor::direcciones() const {
    std::vector<std::string> d;
    for (const Escucha& e : escuchas_) d.push_back(e.direccion);
    return d;
}

void Servidor::servir(int parada) {
    parada_ = parada;
    vigilar(parada, EPOLLIN, MARCA_PARADA);
    vigilar(recolector_.aviso(), EPOLLIN, MARCA_AVISO);
    for (std::size_t i = 0; i < escuchas_.size(); ++i) {
        vigilar(escuchas_[i].fd.get(), EPOLLIN, MARCA_ESCUCHA + i);
    }
    // Starts the report period when serving begins rather than when the object was built.
    informe_ = InformeMinuto(ajustes_.reloj(), ajustes_.periodo_informe);
    registrar_arranque();
    entorno_.metricas.escuchando.fijar(1);
    std::array<epoll_event, 128> eventos;
    // After a stop the loop keeps running until every connection has been freed, either finished
    // or force-closed.
    while (!parando_ || !conexiones_.empty()) {
        const int n = epoll_wait(epoll_.get(), eventos.data(), eventos.size(), espera_ms());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(formatear("epoll_wait: {}", texto_de_error(errno)));
        for (int i = 0; i < n; ++i) despachar(eventos[static_cast<std::size_t>(i)]);
        // Runs before atender_listos so that connections woken for memory get their turn in this
        // same pass.
        reanudar_esperas_de_memoria();
        atender_listos();
        atender_plazos();
        entorno_.metricas.conexiones_abiertas.fijar(static_cast<std::int64_t>(conexiones_.size()));
    }
    // The closing report line is written with zero open connections.
    if (auto linea = informe_.cerrar(entorno_.filas_servidas, 0)) registrar("{}", *linea);
    registrar("servidor detenido");
}

// Uses EPOLL_CTL_ADD, so registering a descriptor that is already watched fails and throws.
void Servidor::vigilar(int fd, std::uint32_t eventos, std::uint64_t marca) {
    epoll_event ev{};
    ev.events = eventos;
    ev.data.u64 = marca;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
        throw std::runtime_error(formatear("epoll_ctl: {}", texto_de_error(errno)));
    }
}

void Servidor::registrar_arranque() const {
    std::string lista;
    for (const Escucha& e : escuchas_) {
        if (!lista.empty()) lista += ", ";
        lista += e.direccion;
    }
    const InfoTabla& i = fuente_.info();
    registrar("servidor listo: tabla {:016x} ({} filas × {} B) desde {}{}; escuchando en {}; {} hilos "
              "recolectores",
              i.huella, i.filas, i.ancho, fuente_.ruta(), ajustes_.en_memoria ? " (copiada en memoria)" : "", lista,
              ajustes_.hilos);
    // A table with an empty seal gets an extra warning line.
    if (fuente_.tabla().sello.empty()) registrar("{}", aviso_sin_sello(fuente_.ruta()));
}

// Milisegundos hasta el plazo más cercano (informe, drenajes, pausa, parada); 0 si hay
// conexiones con el turno pendiente.
int Servidor::espera_ms() const {
    // Connections still waiting for a turn must not be delayed by blocking in epoll.
    if (!listos_.empty()) return 0;
    Instante limite = informe_.proximo();
    if (!entorno_.drenajes.empty()) limite = std::min(limite, entorno_.drenajes.front().first);
    if (pausado_) limite = std::min(limite, fin_pausa_);
    if (parando_ && !gracia_agotada_) limite = std::min(limite, fin_gracia_);
    // Rounds up. If falta is ms(1) + 1 units, the result is (ms(1) + 1 + ms(1) - 1) / ms(1) = 2
    // ms, so the loop never wakes just before the deadline and spins. Capping at ESPERA_MAXIMA
    // bounds each sleep to one second.
    const Instante falta = std::min(limite - ajustes_.reloj(), ESPERA_MAXIMA);
    // A deadline already passed gives 0, so atender_plazos runs at once.
    if (falta <= 0) return 0;
    return static_cast<int>((falta + ms(1) - 1) / ms(1));
}

void Servidor::despachar(const epoll_event& ev) {
    const std::uint64_t marca = ev.data.u64;
    if (marca == MARCA_PARADA) {
        iniciar_parada();
    } else if (marca == MARCA_AVISO) {
        tareas_terminadas();
    } else if ((marca & MARCA_CONEXION) != 0) {
        // The connection may already have been freed by an earlier event in the same batch; buscar
        // then gives null and the event is dropped.
        if (Conexion* c = buscar(marca)) tras(*c, c->avanzar());
    } else if (marca - MARCA_ESCUCHA < escuchas_.size()) {
        aceptar(marca - MARCA_ESCUCHA);
    }
}

// Accepts at most ACEPTADAS_POR_TURNO connections per call. The listeners are level-triggered, so
// connections still queued are reported again on the next wait.
void Servidor::aceptar(std::size_t escucha) {
    for (int k = 0; k < ACEPTADAS_POR_TURNO && !pausado_; ++k) {
        sockaddr_storage direccion{};
        socklen_t largo = sizeof direccion;
        Descriptor fd(accept4(escuchas_[escucha].fd.get(), reinterpret_cast<sockaddr*>(&direccion),
                              &largo, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd.valido()) {
            // A success clears the warning flag, so the next run of failures is logged once more.
            aviso_pausa_dado_ = false;
            nueva_conexion(std::move(fd), texto_de_direccion(direccion));
            continue;
        }
        const int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK) return;
        // Conexiones que murieron en la cola, o errores de red que Linux pasa a accept: se sigue.
        if (e == EINTR || e == ECONNABORTED || e == EPROTO || e == ENETDOWN || e == ENOPROTOOPT ||
            e == EHOSTDOWN || e == ENONET || e == EHOSTUNREACH || e == EOPNOTSUPP ||
            e == ENETUNREACH) {
            continue;
        }
        // pausar_aceptacion sets pausado_, which also ends this loop.
        pausar_aceptacion(e);  // sin descriptores o sin memoria: no girar en vacío
    }
}

// Logs only the first failure of a run. It then clears the events of every listener so epoll stops
// reporting them; espera_ms wakes at fin_pausa_ and atender_plazos restores them.
void Servidor::pausar_aceptacion(int numero_error) {
    if (!aviso_pausa_dado_) {
        registrar("no se pueden aceptar más conexiones por ahora ({}): se reintenta cada segundo",
                  texto_de_error(numero_error));
        aviso_pausa_dado_ = true;
    }
    pausado_ = true;
    fin_pausa_ = ajustes_.reloj() + PAUSA_ACEPTACION;
    for (const Escucha& e : escuchas_) {
        epoll_event ev{};
        ev.data.u64 = 0;
        // Con la escucha en la lista de epoll y sin eventos: nada que tratar si falla.
        (void)epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, e.fd.get(), &ev);
    }
}

// Restores EPOLLIN and the original tag of each listener. A failure is only logged, so that
// listener stays silent.
void Servidor::reanudar_aceptacion() {
    pausado_ = false;
    for (std::size_t i = 0; i < escuchas_.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = MARCA_ESCUCHA + i;
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, escuchas_[i].fd.get(), &ev) != 0) {
            registrar("no se puede volver a escuchar en {}: {}", escuchas_[i].direccion,
                      texto_de_error(errno));
        }
    }
}

void Servidor::nueva_conexion(Descriptor fd, std::string par) {
    const int uno = 1;
    // Sin el retardo de Nagle el final de cada respuesta sale sin esperar; si no se puede
    // desactivar, la conexión funciona igual.
    (void)setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
    // The counter only grows, so numbers are not reused while the server lives.
    const std::uint64_t numero = MARCA_CONEXION | siguiente_numero_++;
    try {
        auto c = std::make_unique<Conexion>(numero, std::move(fd), par, entorno_);
        // Edge-triggered, so a readiness event is not repeated while work remains. Leftover work
        // is carried through listos_ when avanzar returns true.
        vigilar(c->fd(), EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, numero);
        Conexion& nueva = *c;
        // The connection is stored before its first avanzar so that tras can find it and erase it.
        conexiones_.emplace(numero, std::move(c));
        tras(nueva, nueva.avanzar());
    } catch (const std::exception& ex) {
        registrar("conexión de {}: error ({}); se cierra", par, ex.what());
    }
}

void Servidor::tareas_terminadas() {
    Tarea* t = recolector_.recoger();
    while (t != nullptr) {
        // tras may destroy the connection that owns t, so the next link is read first.
        Tarea* siguiente = t->siguiente;  // la conexión, y su tarea, pueden destruirse aquí
        if (Conexion* c = buscar(t->dueno)) tras(*c, c->tarea_terminada());
        t = siguiente;
    }
}

void Servidor::atender_listos() {
    turno_.clear();
    // The swap sends connections queued during this pass to the next iteration, so one that always
    // has work cannot keep the loop here forever.
    turno_.swap(listos_);
    for (const std::uint64_t numero : turno_) {
        if (Conexion* c = buscar(numero)) tras(*c, c->avanzar());
    }
}

void Servidor::atender_plazos() {
    const Instante ahora = ajustes_.reloj();
    if (auto linea = informe_.revisar(ahora, entorno_.filas_servidas, conexiones_.size())) {
        registrar("{}", *linea);
    }
    // Due entries are taken from the front. An entry whose connection is gone or no longer
    // draining is simply discarded.
    while (!entorno_.drenajes.empty() && entorno_.drenajes.front().first <= ahora) {
        const std::uint64_t numero = entorno_.drenajes.front().second;
        entorno_.drenajes.pop_front();
        Conexion* c = buscar(numero);
        if (c != nullptr && c->drenando()) {
            c->cerrar();
            tras(*c, false);
        }
    }
    if (pausado_ && ahora >= fin_pausa_) reanudar_aceptacion();
    if (parando_ && !gracia_agotada_ && ahora >= fin_gracia_) cerrar_todas();
}

void Servidor::iniciar_parada() {
    // Returns at once if a stop is already under way, so it has no effect when called more than
    // once.
    if (parando_) return;
    parando_ = true;
    entorno_.parando = true;
    entorno_.metricas.escuchando.fijar(0);
    fin_gracia_ = ajustes_.reloj() + ajustes_.gracia_parada;
    // Si no se puede quitar, la parada sigue igual: solo se volvería a llamar a esta función.
    (void)epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, parada_, nullptr);
    escuchas_.clear();  // cerrar un descriptor lo saca de epoll
    // The listeners are gone, so no pending pause may try to restore them.
    pausado_ = false;
    registrar("parada pedida: no se aceptan más conexiones; se terminan las respuestas en curso "
              "({} conexiones abiertas)",
              conexiones_.size());
    turno_.clear();
    // Takes a snapshot of the numbers first, because tras can erase from conexiones_ while the
    // loop walks it.
    for (const auto& [numero, c] : conexiones_) turno_.push_back(numero);
    for (const std::uint64_t numero : turno_) {
        if (Conexion* c = buscar(numero)) {
            c->parar();
            tras(*c, false);
        }
    }
}

void Servidor::cerrar_todas() {
    // Setting this flag drops fin_gracia_ from espera_ms and keeps this function from running
    // again.
    gracia_agotada_ = true;
    registrar("plazo de parada agotado: se cierran {} conexiones con respuestas a medias",
              conexiones_.size());
    turno_.clear();
    for (const auto& [numero, c] : conexiones_) turno_.push_back(numero);
    for (const std::uint64_t numero : turno_) {
        if (Conexion* c = buscar(numero)) {
            c->cerrar();
            tras(*c, false);
        }
    }
}

void Servidor::tras(Conexion& c, bool quedan) {
    // A freeable connection is destroyed by the erase. Otherwise it is queued only if it reported
    // more work to do.
    if (c.liberable()) {
        conexiones_.erase(c.numero());
    } else if (quedan) {
        listos_.push_back(c.numero());
    }
}

// Si alguna conexión devolvió memoria de ids, las que esperaban sitio vuelven a intentarlo (las
// que sigan sin caber se apuntan otra vez).
void Servidor::reanudar_esperas_de_memoria() {
    if (!entorno_.memoria_devuelta || entorno_.esperan_memoria.empty()) return;
    // Only the first connection to return memory wakes the list; every waiter is tried once, and
    // any that still don't fit add themselves again.
    entorno_.memoria_devuelta = false;
    for (const std::uint64_t numero : entorno_.esperan_memoria) {
        if (Conexion* c = buscar(numero)) {
            c->fuera_de_espera();
            listos_.push_back(numero);
        }
    }
    entorno_.esperan_memoria.clear();
}

Conexion* Servidor::buscar(std::uint64_t numero) {
    const auto it = conexiones_.find(numero);
    return it == conexiones_.end() ? nullptr : it->second.get();
}

}  // namespace zelvar
