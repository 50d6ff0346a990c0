#include "comparacion/procesos.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "comun/errores.hpp"

namespace zelvar::comparacion {
namespace {

// Ya en el hijo: morir con el padre (y salir si el padre murió antes de pedirlo).
void atar_al_padre(pid_t padre) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != padre) ::_exit(1);
}

pid_t bifurcar() {
    std::fflush(nullptr);  // que el hijo no herede nada pendiente de escribir
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("no se puede crear un proceso: " + texto_de_error(errno));
    return pid;
}

// Lo que el proceso que mide manda a cada hijo.
struct Orden {
    enum Tipo : std::uint32_t { correr = 0, calentar = 1, fin = 2 };
    std::uint32_t tipo = correr;
    std::uint32_t sistema = 0;
    std::int64_t plazo = 0;
};
static_assert(sizeof(Orden) == 16);
static_assert(offsetof(Orden, tipo) == 0);
static_assert(offsetof(Orden, sistema) == 4);
static_assert(offsetof(Orden, plazo) == 8);

// Lo que precede en la tubería a las latencias de una cuenta: `peticiones` valores de 8 bytes.
struct CabezaCuenta {
    std::uint64_t filas = 0;
    std::int64_t ns = 0;
    std::uint64_t distintas = 0;
    std::uint64_t peticiones = 0;
};
static_assert(sizeof(CabezaCuenta) == 32);

// Un turno no trae más peticiones que esto (16 Mi, 128 MiB de latencias: una cada 100 ns
// durante más de un segundo y medio): más es una tubería corrompida, no una medida.
constexpr std::uint64_t MAX_PETICIONES = std::uint64_t{1} << 24;

bool enviar_cuenta(int fd, const Cuenta& c) {
    const CabezaCuenta cabeza{c.filas, c.ns, c.distintas, c.latencias.size()};
    return enviar_todo(fd, &cabeza, sizeof cabeza) &&
           enviar_todo(fd, c.latencias.data(), c.latencias.size() * sizeof(std::int64_t));
}

// Recibe una cuenta y añade sus latencias a `latencias`; false si el hijo cerró o mandó basura.
bool recibir_cuenta(int fd, Cuenta& c, std::vector<std::int64_t>& latencias) {
    CabezaCuenta cabeza;
    if (!recibir_todo(fd, &cabeza, sizeof cabeza) || cabeza.peticiones > MAX_PETICIONES) return false;
    c.filas = cabeza.filas;
    c.ns = cabeza.ns;
    c.distintas = cabeza.distintas;
    const std::size_t desde = latencias.size();
    latencias.resize(desde + cabeza.peticiones);
    return recibir_todo(fd, latencias.data() + desde, cabeza.peticiones * sizeof(std::int64_t));
}

// Un hijo que mide, con sus dos tuberías (órdenes hacia él y cuentas desde él).
struct Medidor {
    ProcesoHijo proceso;
    Descriptor ordenes;
    Descriptor cuentas;
};

// El cuerpo del hijo: prepara su trabajador, avisa y atiende órdenes hasta el final.
int atender(const FabricaTrabajador& fabricar, int indice, int ordenes, int cuentas) {
    auto trabajador = fabricar(indice);
    Cuenta cuenta;
    if (!enviar_cuenta(cuentas, cuenta)) return 1;  // preparado
    Orden orden;
    while (recibir_todo(ordenes, &orden, sizeof orden) && orden.tipo != Orden::fin) {
        cuenta = {};
        if (orden.tipo == Orden::calentar) {
            trabajador->calentar(orden.sistema, orden.plazo);
        } else {
            cuenta = trabajador->correr(orden.sistema, orden.plazo);
        }
        if (!enviar_cuenta(cuentas, cuenta)) return 1;
    }
    trabajador.reset();
    return 0;
}

Medidor lanzar_medidor(const FabricaTrabajador& fabricar, int indice) {
    Tuberia hacia = crear_tuberia();
    Tuberia desde = crear_tuberia();
    const int leer_ordenes = hacia.lectura.get();
    const int escribir_cuentas = desde.escritura.get();
    Medidor m;
    m.proceso = ProcesoHijo::lanzar([&] { return atender(fabricar, indice, leer_ordenes, escribir_cuentas); });
    m.ordenes = std::move(hacia.escritura);
    m.cuentas = std::move(desde.lectura);
    return m;  // los extremos del hijo se cierran aquí, en el padre
}

std::runtime_error caido(std::size_t indice) {
    return std::runtime_error("el proceso de medida " + std::to_string(indice) + " terminó antes de tiempo");
}

// Manda `orden` a los `n` primeros hijos y recoge sus cuentas: la suma de sus filas por segundo
// (0 si no midieron), de sus filas y distintas, y los cuantiles de todas sus peticiones juntas.
RondaTurno ordenar(std::vector<Medidor>& medidores, std::size_t n, const Orden& orden) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!enviar_todo(medidores[i].ordenes.get(), &orden, sizeof orden)) throw caido(i);
    }
    RondaTurno r;
    std::vector<std::int64_t> latencias;
    for (std::size_t i = 0; i < n; ++i) {
        Cuenta c;
        if (!recibir_cuenta(medidores[i].cuentas.get(), c, latencias)) throw caido(i);
        if (c.ns > 0) r.filas_por_segundo += static_cast<double>(c.filas) * 1e9 / static_cast<double>(c.ns);
        r.filas += c.filas;
        r.distintas += c.distintas;
    }
    r.latencias = latencias_de(latencias);
    return r;
}

void terminar(std::vector<Medidor>& medidores) {
    const Orden fin{Orden::fin, 0, 0};
    for (std::size_t i = 0; i < medidores.size(); ++i) {
        if (!enviar_todo(medidores[i].ordenes.get(), &fin, sizeof fin)) throw caido(i);
        medidores[i].ordenes.cerrar();
        if (medidores[i].proceso.esperar() != 0) throw caido(i);
    }
}

}  // namespace

ProcesoHijo::ProcesoHijo(ProcesoHijo&& otro) noexcept : pid_(std::exchange(otro.pid_, -1)) {}

ProcesoHijo& ProcesoHijo::operator=(ProcesoHijo&& otro) noexcept {
    if (this != &otro) {
        matar();
        pid_ = std::exchange(otro.pid_, -1);
    }
    return *this;
}

ProcesoHijo::~ProcesoHijo() { matar(); }

ProcesoHijo ProcesoHijo::lanzar(const std::function<int()>& cuerpo) {
    const pid_t padre = ::getpid();
    const pid_t pid = bifurcar();
    if (pid > 0) return ProcesoHijo(pid);
    atar_al_padre(padre);
    int estado = 1;
    try {
        estado = cuerpo();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "proceso de medida %d: %s\n", static_cast<int>(::getpid()), e.what());
    } catch (...) {
        std::fprintf(stderr, "proceso de medida %d: error desconocido\n", static_cast<int>(::getpid()));
    }
    std::fflush(nullptr);
    ::_exit(estado);
}

int ProcesoHijo::esperar() {
    if (pid_ < 0) return -1;
    int estado = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &estado, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    if (r < 0) return -1;
    if (WIFEXITED(estado)) return WEXITSTATUS(estado);
    return WIFSIGNALED(estado) ? 128 + WTERMSIG(estado) : -1;
}

void ProcesoHijo::matar() noexcept {
    if (pid_ < 0) return;
    (void)::kill(pid_, SIGKILL);  // si ya había muerto, waitpid lo recoge igual
    (void)esperar();
}

Tuberia crear_tuberia() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no se puede crear una tubería: " + texto_de_error(errno));
    return {Descriptor(fds[0]), Descriptor(fds[1])};
}

Latencias latencias_de(std::vector<std::int64_t>& muestras) {
    Latencias l;
    l.peticiones = muestras.size();
    if (muestras.empty()) return l;
    std::sort(muestras.begin(), muestras.end());
    const auto cuantil = [&](double q) {
        const auto rango = static_cast<std::size_t>(std::ceil(q * static_cast<double>(muestras.size()) - 1e-9));
        return muestras[std::clamp<std::size_t>(rango, 1, muestras.size()) - 1];
    };
    l.p50 = cuantil(0.5);
    l.p99 = cuantil(0.99);
    l.p999 = cuantil(0.999);
    return l;
}

std::vector<std::vector<RondaTurno>> medir_rondas(const PlanRondas& plan, const std::vector<Turno>& turnos,
                                                  const FabricaTrabajador& fabricar, const ObservadorTurno& observar) {
    for (const Turno& t : turnos) {
        if (t.procesos < 1 || t.procesos > plan.procesos || t.sistema >= plan.sistemas) {
            throw std::runtime_error("un turno pide un sistema o unos procesos que no hay");
        }
    }
    std::vector<Medidor> medidores;
    for (int i = 0; i < plan.procesos; ++i) medidores.push_back(lanzar_medidor(fabricar, i));
    for (std::size_t i = 0; i < medidores.size(); ++i) {
        Cuenta preparado;
        std::vector<std::int64_t> ninguna;
        if (!recibir_cuenta(medidores[i].cuentas.get(), preparado, ninguna)) throw caido(i);
    }
    for (std::size_t s = 0; s < plan.sistemas; ++s) {
        (void)ordenar(medidores, medidores.size(), {Orden::calentar, static_cast<std::uint32_t>(s), plan.calentamiento});  // no cuenta
    }
    std::vector<std::vector<RondaTurno>> resultados(turnos.size());
    for (int ronda = 0; ronda < plan.rondas; ++ronda) {
        for (std::size_t k = 0; k < turnos.size(); ++k) {
            if (observar) observar(k, true);
            const Orden orden{Orden::correr, static_cast<std::uint32_t>(turnos[k].sistema), plan.plazo};
            resultados[k].push_back(ordenar(medidores, static_cast<std::size_t>(turnos[k].procesos), orden));
            if (observar) observar(k, false);
        }
    }
    terminar(medidores);
    return resultados;
}

}  // namespace zelvar::comparacion
