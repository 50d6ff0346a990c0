/*
 * Runs child processes for the comparison and moves bytes between them through pipes. lanzar runs
 * a callable in a forked copy, and ejecutar replaces the child with another program; both fork
 * through bifurcar and tie the child to its parent's death. Each ProcesoHijo owns one pid: esperar
 * reaps the child and clears the pid, while matar and the destructor kill the child and then reap
 * it. A move hands the pid over and leaves -1 behind.
 */
#include "comparacion/proceso.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "comun/errores.hpp"

namespace zelvar::comparacion {
namespace {

// Ya en el hijo: morir con el padre (y salir si el padre murió antes de pedirlo).
void atar_al_padre(pid_t padre) {
    // Checking getppid after prctl covers a parent that died before the death signal was set,
    // since the child would then have a different parent.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != padre) ::_exit(1);
}

pid_t bifurcar() {
    std::fflush(nullptr);  // que el hijo no herede nada pendiente de escribir
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("no se puede crear un proceso: " + texto_de_error(errno));
    return pid;
}

}  // namespace

ProcesoHijo::ProcesoHijo(ProcesoHijo&& otro) noexcept : pid_(std::exchange(otro.pid_, -1)) {}

ProcesoHijo& ProcesoHijo::operator=(ProcesoHijo&& otro) noexcept {
    if (this != &otro) {
        // The child this object already holds is killed and reaped before the other's pid is
        // taken, so no child is left without an owner.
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
    // Starts at 1 so a throwing cuerpo exits with 1; _exit skips destructors and atexit handlers
    // in the forked copy, so output buffers are flushed just before it.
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

ProcesoHijo ProcesoHijo::ejecutar(const std::vector<std::string>& argv, const std::vector<std::string>& entorno,
                                  int salida) {
    // Todo lo que el hijo necesita se prepara antes de fork.
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which the forked copy shares; execv needs the
    // trailing nullptr.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t padre = ::getpid();
    const pid_t pid = bifurcar();
    if (pid > 0) return ProcesoHijo(pid);
    atar_al_padre(padre);
    for (const auto& variable : entorno) {
        const auto igual = variable.find('=');
        // Text after the first '=' is the value, so "A=b=c" sets A to "b=c"; an entry without '='
        // ends the child with 127.
        if (igual == std::string::npos || ::setenv(variable.substr(0, igual).c_str(), variable.c_str() + igual + 1, 1) != 0) {
            ::_exit(127);
        }
    }
    if (::dup2(salida, STDOUT_FILENO) < 0 || ::dup2(salida, STDERR_FILENO) < 0) ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
}

int ProcesoHijo::esperar() {
    if (pid_ < 0) return -1;
    int estado = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &estado, 0);
    } while (r < 0 && errno == EINTR);
    // The pid is cleared even when waitpid fails, so a later matar or esperar does not wait on it
    // again.
    pid_ = -1;
    if (r < 0) return -1;
    if (WIFEXITED(estado)) return WEXITSTATUS(estado);
    // For example, a child killed by SIGKILL (signal 9) gives 137.
    return WIFSIGNALED(estado) ? 128 + WTERMSIG(estado) : -1;
}

void ProcesoHijo::matar() noexcept {
    if (pid_ < 0) return;
    (void)::kill(pid_, SIGKILL);  // si ya había muerto, waitpid lo recoge igual
    (void)esperar();
}

Tuberia crear_tuberia() {
    int fds[2];
    // O_CLOEXEC keeps both ends from leaking into programs started with execv.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no se puede crear una tubería: " + texto_de_error(errno));
    return {Descriptor(fds[0]), Descriptor(fds[1])};
}

bool enviar_todo(int fd, const void* datos, std::size_t n) {
    const auto* p = static_cast<const char*>(datos);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        // A zero return also counts as failure, so the loop cannot spin without progress.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool recibir_todo(int fd, void* datos, std::size_t n) {
    auto* p = static_cast<char*>(datos);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        // Here a zero return is end of file before n bytes arrived.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace zelvar::comparacion
