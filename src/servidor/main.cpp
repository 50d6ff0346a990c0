// zelvar-servidor: sirve por TCP las filas de una tabla a los agentes y clientes de zelvar.
#include <sys/resource.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "comun/descriptor.hpp"
#include "comun/errores.hpp"
#include "comun/formatear.hpp"
#include "comun/registrar.hpp"
#include "metricas/punto_metricas.hpp"
#include "servidor/metricas_servidor.hpp"
#include "servidor/opciones.hpp"
#include "servidor/servidor.hpp"

namespace {

using namespace zelvar;

// SIGTERM y SIGINT se bloquean en todos los hilos (los que se creen después heredan la máscara)
// y llegan al bucle por un signalfd, sin trabajo alguno en un manejador.
Descriptor senales_de_parada() {
    sigset_t senales;
    sigemptyset(&senales);
    sigaddset(&senales, SIGTERM);
    sigaddset(&senales, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &senales, nullptr) != 0) {
        throw std::runtime_error("no se pueden bloquear SIGTERM y SIGINT");
    }
    Descriptor fd(signalfd(-1, &senales, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd.valido()) throw std::runtime_error(formatear("signalfd: {}", texto_de_error(errno)));
    return fd;
}

// Cientos de conexiones necesitan más descriptores que el límite blando habitual (1024): se
// sube al límite duro. Si no se puede, se sirve con el que hay.
void subir_limite_de_descriptores() {
    rlimit limite{};
    if (getrlimit(RLIMIT_NOFILE, &limite) != 0 || limite.rlim_cur == limite.rlim_max) return;
    limite.rlim_cur = limite.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limite);
}

AjustesServidor ajustes_de(const OpcionesServidor& o) {
    AjustesServidor a;
    a.fichero = o.fichero;
    a.escuchas = o.escuchas;
    a.hilos = o.hilos != 0 ? o.hilos : std::max(1u, std::thread::hardware_concurrency());
    a.en_memoria = o.en_memoria;
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    // `zelvar-servidor --version`, sola: la versión (ZELVAR_VERSION_TEXTO, del CMakeLists raíz) en
    // la salida estándar. Cualquier otra línea de órdenes va al analizador.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        return std::puts(ZELVAR_VERSION_TEXTO) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    const auto opciones = zelvar::leer_opciones(argc, argv);
    if (!opciones.opciones) {
        (void)std::fputs(opciones.error.c_str(), stderr);
        return opciones.estado;
    }
    // Los envíos llevan MSG_NOSIGNAL; esto cubre cualquier otra escritura a un par que se fue.
    (void)std::signal(SIGPIPE, SIG_IGN);  // solo falla con una señal no válida
    subir_limite_de_descriptores();
    try {
        const Descriptor parada = senales_de_parada();
        const OpcionesServidor& o = *opciones.opciones;
        Servidor servidor(ajustes_de(o));
        const InfoTabla info = servidor.info();
        const MetricasServidor& m = servidor.metricas();
        const std::unique_ptr<PuntoMetricas> metricas =
            o.metricas.empty() ? nullptr
                               : abrir_punto_metricas(o.metricas, {[&m, info, en_memoria = o.en_memoria] {
                                                                       return metricas_del_servidor(m, info, en_memoria);
                                                                   },
                                                                   [&m] { return salud_del_servidor(m); }});
        servidor.servir(parada.get());
    } catch (const std::exception& ex) {
        registrar("ERROR: {}", ex.what());
        return 1;
    }
    return 0;
}
