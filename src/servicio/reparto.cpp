#include "servicio/reparto.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "comun/descriptor.hpp"
#include "comun/errores.hpp"
#include "comun/mutex.hpp"
#include "comun/registrar.hpp"

namespace zelvar {

struct Reparto::Estado {
    explicit Estado(std::chrono::milliseconds r) : retiro(r) {}

    const std::chrono::milliseconds retiro;
    Descriptor epoll;
    Descriptor aviso;  // eventfd que, escrito una vez, despierta a todos para parar (nunca se lee)
    std::atomic<std::uint64_t> abiertas{0};
    mutable Mutex cerrojo;
    std::condition_variable sin_trabajadores;  // espera con `cerrojo`
    bool parar ZELVAR_GUARDADO_POR(cerrojo) = false;
    std::size_t vivos ZELVAR_GUARDADO_POR(cerrojo) = 0;       // trabajadores vivos
    std::size_t esperando ZELVAR_GUARDADO_POR(cerrojo) = 0;   // de ellos, los que esperan en el epoll
    std::size_t arrancando ZELVAR_GUARDADO_POR(cerrojo) = 0;  // creados que aún no llegaron a esperar
    std::unordered_map<Atendible*, std::unique_ptr<Atendible>> conexiones ZELVAR_GUARDADO_POR(cerrojo);
};

namespace {

using Estado = Reparto::Estado;

void trabajar(const std::shared_ptr<Estado>& e, bool nuevo) noexcept;

// Crea un trabajador suelto. Si no se puede, lo registra: los que ya hay siguen sirviendo.
void lanzar_trabajador(const std::shared_ptr<Estado>& e) noexcept {
    {
        const Cerrojo bloqueo(e->cerrojo);
        ++e->vivos;
        ++e->arrancando;
    }
    try {
        std::thread(trabajar, e, true).detach();
    } catch (const std::exception& ex) {
        {
            const Cerrojo bloqueo(e->cerrojo);
            --e->vivos;
            --e->arrancando;
        }
        e->sin_trabajadores.notify_all();
        registrar("no se puede crear un hilo para las conexiones locales ({}); siguen los que hay", ex.what());
    }
}

// Vigila `c` (de nuevo) hasta que tenga bytes o se cierre. false si el epoll no la acepta.
bool vigilar(Estado& e, Atendible* c, int operacion) {
    // El trabajador que la reciba toma el cerrojo al salir del epoll: pasar antes por él hace
    // visible lo escrito en `c` también a los analizadores que no ven el epoll como relevo.
    { const Cerrojo relevo(e.cerrojo); }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = c;
    return ::epoll_ctl(e.epoll.get(), operacion, c->descriptor(), &ev) == 0;
}

// Suelta `c`: deja de contar como abierta y se destruye (fuera del cerrojo).
void cerrar(Estado& e, Atendible* c) {
    std::unique_ptr<Atendible> suelta;
    {
        const Cerrojo bloqueo(e.cerrojo);
        const auto it = e.conexiones.find(c);
        if (it == e.conexiones.end()) return;
        suelta = std::move(it->second);
        e.conexiones.erase(it);
    }
    e.abiertas.fetch_sub(1);
}

// Espera en el epoll la próxima conexión con bytes. nullptr si el trabajador debe terminar: al
// parar, o tras `retiro` sin nada si queda otro esperando.
Atendible* esperar_conexion(const std::shared_ptr<Estado>& e, bool nuevo) {
    {
        const Cerrojo bloqueo(e->cerrojo);
        if (nuevo) --e->arrancando;
        if (e->parar) return nullptr;
        ++e->esperando;
    }
    for (;;) {
        epoll_event ev{};
        const int n = ::epoll_wait(e->epoll.get(), &ev, 1, static_cast<int>(e->retiro.count()));
        if (n < 0 && errno == EINTR) continue;
        const int error = n < 0 ? errno : 0;
        bool otro = false;
        {
            const Cerrojo bloqueo(e->cerrojo);
            if (n == 0 && !e->parar && e->esperando == 1) continue;  // el último no se retira
            --e->esperando;
            if (e->parar || n <= 0 || ev.data.ptr == nullptr) {
                if (n < 0) registrar("epoll_wait: {}; termina un hilo de las conexiones locales", texto_de_error(error));
                return nullptr;
            }
            otro = e->esperando == 0 && e->arrancando == 0;  // uno en camino ya ocupará el sitio
        }
        // Nadie queda esperando: otro ocupa el sitio mientras este atiende.
        if (otro) lanzar_trabajador(e);
        return static_cast<Atendible*>(ev.data.ptr);
    }
}

void trabajar(const std::shared_ptr<Estado>& e, bool nuevo) noexcept {
    while (Atendible* c = esperar_conexion(e, nuevo)) {
        nuevo = false;
        if (!c->atender() || !vigilar(*e, c, EPOLL_CTL_MOD)) cerrar(*e, c);
    }
    {
        const Cerrojo bloqueo(e->cerrojo);
        --e->vivos;
    }
    e->sin_trabajadores.notify_all();
}

}  // namespace

Reparto::Reparto(std::chrono::milliseconds retiro) : estado_(std::make_shared<Estado>(retiro)) {
    Estado& e = *estado_;
    e.epoll = Descriptor(::epoll_create1(EPOLL_CLOEXEC));
    e.aviso = Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    epoll_event ev{};
    ev.events = EPOLLIN;  // por nivel: sigue despertando a cada trabajador que espere
    ev.data.ptr = nullptr;
    if (!e.epoll.valido() || !e.aviso.valido() || ::epoll_ctl(e.epoll.get(), EPOLL_CTL_ADD, e.aviso.get(), &ev) != 0) {
        throw std::system_error(errno, std::generic_category(), "epoll de las conexiones locales");
    }
    {
        const Cerrojo bloqueo(e.cerrojo);
        ++e.vivos;
        ++e.arrancando;
    }
    try {
        std::thread(trabajar, estado_, true).detach();
    } catch (...) {
        const Cerrojo bloqueo(e.cerrojo);
        --e.vivos;
        --e.arrancando;
        throw;
    }
}

Reparto::~Reparto() {
    Estado& e = *estado_;
    {
        const Cerrojo bloqueo(e.cerrojo);
        e.parar = true;
        // Lo que esté a medias en un trabajador termina con error de lectura o escritura.
        for (const auto& [c, dueno] : e.conexiones) (void)::shutdown(c->descriptor(), SHUT_RDWR);
    }
    const std::uint64_t uno = 1;
    if (::write(e.aviso.get(), &uno, sizeof uno) != static_cast<ssize_t>(sizeof uno)) {
        // Un eventfd recién creado no puede desbordarse: solo queda registrar.
        registrar("no se puede avisar a los hilos de las conexiones locales: {}", texto_de_error(errno));
    }
    Cerrojo bloqueo(e.cerrojo);
    e.sin_trabajadores.wait(bloqueo.bloqueo(), [&]() ZELVAR_REQUIERE(e.cerrojo) { return e.vivos == 0; });
    auto quedan = std::move(e.conexiones);
    bloqueo.soltar();
    e.abiertas.fetch_sub(quedan.size());
}

void Reparto::entregar(std::unique_ptr<Atendible> c) {
    Estado& e = *estado_;
    Atendible* const p = c.get();
    {
        const Cerrojo bloqueo(e.cerrojo);
        e.conexiones.emplace(p, std::move(c));  // si no hay memoria, `c` sigue siendo dueña y cierra
    }
    e.abiertas.fetch_add(1);
    if (!vigilar(e, p, EPOLL_CTL_ADD)) {
        const int error = errno;
        cerrar(e, p);
        throw std::system_error(error, std::generic_category(), "epoll_ctl");
    }
}

std::uint64_t Reparto::abiertas() const { return estado_->abiertas.load(); }

std::size_t Reparto::trabajadores() const {
    const Cerrojo bloqueo(estado_->cerrojo);
    return estado_->vivos;
}

}  // namespace zelvar
