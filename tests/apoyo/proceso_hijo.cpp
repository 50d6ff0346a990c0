/*
 * Starts a program as a child process with posix_spawn and sends its standard output and standard
 * error to two files in the given directory. Each object gets its own pair of files. Tests watch
 * the child only through those files: esperar_linea rereads the output file every 10 ms until a
 * line matches or the time runs out. esperar_fin polls waitpid without blocking every 5 ms and
 * records once the child has been reaped. After that, the destructor neither kills the child nor
 * waits for it again.
 */
#include "apoyo/proceso_hijo.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The child gets this process's current environment, so variables a test has set just before are
// inherited.
extern char** environ;

namespace zelvar::prueba {
namespace {

// Reads the whole file as bytes on each call; if nothing can be read, the result is empty.
std::string leer_fichero(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

ProcesoHijo::ProcesoHijo(const std::string& binario, const std::vector<std::string>& argumentos,
                         const std::string& directorio) {
    // This counter is shared by every instance in the process, so successive children write to
    // distinct files, for example proceso1.out and then proceso2.out.
    static int serie = 0;
    const std::string base = directorio + "/proceso" + std::to_string(++serie);
    ruta_salida_ = base + ".out";
    ruta_errores_ = base + ".err";

    std::vector<std::string> todos{binario};
    todos.insert(todos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    for (std::string& a : todos) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    // The child opens fd 1 and fd 2 before exec; O_TRUNC empties any file left by an earlier run.
    posix_spawn_file_actions_addopen(&acciones, 1, ruta_salida_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&acciones, 2, ruta_errores_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn does not search PATH, so `binario` must be a usable path. It returns an error
    // number rather than setting errno, which is why strerror(r) is used.
    const int r = posix_spawn(&pid_, argv[0], &acciones, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acciones);
    if (r != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(r));
}

ProcesoHijo::~ProcesoHijo() {
    // Reaping here means no zombie is left behind, even when a test fails before calling
    // esperar_fin.
    if (pid_ > 0 && !recogido_) {
        (void)kill(pid_, SIGKILL);  // si ya terminó, da igual
        int estado = 0;
        (void)waitpid(pid_, &estado, 0);
    }
}

void ProcesoHijo::senal(int numero) const {
    if (kill(pid_, numero) != 0) throw std::runtime_error(std::string("kill: ") + std::strerror(errno));
}

std::optional<std::string> ProcesoHijo::esperar_linea(std::string_view texto,
                                                          std::chrono::milliseconds plazo) {
    // With do/while the file is checked at least once, even when `plazo` is zero.
    const auto fin = std::chrono::steady_clock::now() + plazo;
    do {
        // A last line still without its newline is also matched, because getline returns it.
        std::istringstream lineas(leer_fichero(ruta_salida_));
        for (std::string linea; std::getline(lineas, linea);) {
            if (linea.find(texto) != std::string::npos) return linea;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < fin);
    return std::nullopt;
}

std::optional<int> ProcesoHijo::esperar_fin(std::chrono::milliseconds plazo) {
    const auto fin = std::chrono::steady_clock::now() + plazo;
    do {
        int estado = 0;
        const pid_t r = waitpid(pid_, &estado, WNOHANG);
        // r is 0 while the child is running; any other result keeps polling until the deadline.
        if (r == pid_) {
            recogido_ = true;
            if (WIFEXITED(estado)) return WEXITSTATUS(estado);
            // Follows the shell convention: a child killed by SIGKILL (9) reports 137.
            if (WIFSIGNALED(estado)) return 128 + WTERMSIG(estado);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < fin);
    return std::nullopt;
}

std::string ProcesoHijo::salida() const { return leer_fichero(ruta_salida_); }
std::string ProcesoHijo::errores() const { return leer_fichero(ruta_errores_); }

}  // namespace zelvar::prueba
