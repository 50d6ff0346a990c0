#include "agente/escucha.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <exception>
#include <utility>

#include "comun/errores.hpp"
#include "comun/registrar.hpp"

namespace zelvar {
namespace {

constexpr std::size_t RUTA_MAXIMA = 107;
// Descriptores que las conexiones nunca ocupan: el enlace con el servidor, el disco, la caché
// y la propia biblioteca (un tubo momentáneo de los sanitizadores, por ejemplo) siguen teniendo
// con qué trabajar aunque los clientes llenen el límite del proceso.
constexpr rlim_t DESCRIPTORES_DE_RESERVA = 32;

// Conexiones abiertas a la vez como mucho: el límite de descriptores menos la reserva.
std::uint64_t conexiones_maximas() {
    rlimit limite{};
    if (::getrlimit(RLIMIT_NOFILE, &limite) != 0 || limite.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limite.rlim_cur > 2 * DESCRIPTORES_DE_RESERVA ? limite.rlim_cur - DESCRIPTORES_DE_RESERVA
                                                         : limite.rlim_cur / 2;
}

// Duerme 100 ms; si una señal interrumpe, sigue con lo que falte.
void dormir_100ms() {
    timespec resto{0, 100'000'000};
    while (::nanosleep(&resto, &resto) != 0 && errno == EINTR) {
    }
}

}  // namespace

Descriptor abrir_socket_local(const std::string& ruta) {
    if (ruta.size() > RUTA_MAXIMA) throw std::runtime_error("ruta de socket demasiado larga: " + ruta);
    const std::size_t barra = ruta.rfind('/');
    if (barra != std::string::npos) {
        // Solo un nivel; si falla (ya existe, o sin permiso) el error saldrá en bind.
        (void)::mkdir(ruta.substr(0, barra).c_str(), 0755);
    }
    (void)::unlink(ruta.c_str());  // el socket de una ejecución anterior, si lo hay
    Descriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un dir{};
    dir.sun_family = AF_UNIX;
    std::memcpy(dir.sun_path, ruta.c_str(), ruta.size() + 1);
    if (!s.valido() || ::bind(s.get(), reinterpret_cast<const sockaddr*>(&dir), sizeof dir) != 0 ||
        ::listen(s.get(), 64) != 0) {
        throw std::runtime_error("no se puede escuchar en " + ruta + ": " + texto_de_error(errno));
    }
    (void)::chmod(ruta.c_str(), 0660);  // sin el modo, el socket sigue sirviendo a su dueño
    registrar("agente listo en {}", ruta);
    return s;
}

void bucle_de_aceptacion(int escucha, Reparto& reparto, const CrearConexion& crear) {
    const std::uint64_t maximas = conexiones_maximas();
    for (;;) {
        if (reparto.abiertas() >= maximas) {
            // Como si accept diera EMFILE, pero antes de agotar los descriptores de la reserva.
            registrar("accept: {}; se reintenta en 100 ms", texto_de_error(EMFILE));
            dormir_100ms();
            continue;
        }
        Descriptor fd(::accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC));
        if (fd.valido()) {
            try {
                reparto.entregar(crear(std::move(fd)));
            } catch (const std::exception& e) {
                // La conexión ya está cerrada: crear o entregar la destruyen al fallar.
                registrar("no se puede atender una conexión local ({}); se cierra", e.what());
                dormir_100ms();
            }
            continue;
        }
        const int e = errno;
        if (e == EINTR || e == ECONNABORTED) continue;
        if (e == ENOMEM || e == ENOBUFS || e == ENFILE || e == EMFILE) {
            registrar("accept: {}; se reintenta en 100 ms", texto_de_error(e));
            dormir_100ms();
            continue;
        }
        throw std::runtime_error("accept: " + texto_de_error(e));
    }
}

}  // namespace zelvar
