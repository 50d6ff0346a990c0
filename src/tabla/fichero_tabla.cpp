/*
 * Opens a table file and captures the stat data that identify it. abrir_fichero_tabla opens
 * without blocking, checks with fstat that the file is regular, and then switches the descriptor
 * back to blocking mode. estado_de and estado_de_ruta give the same snapshot, for an open
 * descriptor or for a path, so the two can be compared to detect a replaced file.
 */
#include "tabla/fichero_tabla.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "comun/errores.hpp"

namespace zelvar {
namespace {

// La clase de un fichero que no es regular, para el mensaje.
const char* clase_de(mode_t modo) {
    if (S_ISFIFO(modo)) return "una FIFO";
    if (S_ISSOCK(modo)) return "un socket";
    if (S_ISCHR(modo) || S_ISBLK(modo)) return "un dispositivo";
    return "de una clase desconocida";
}

std::int64_t nanosegundos(const timespec& t) {
    // Example: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

EstadoFichero estado_desde(const struct stat& st) {
    return EstadoFichero{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                         static_cast<std::int64_t>(st.st_size), nanosegundos(st.st_mtim),
                         nanosegundos(st.st_ctim)};
}

[[noreturn]] void no_se_puede_abrir(const std::string& ruta, const std::string& razon) {
    throw std::runtime_error("no se puede abrir " + ruta + ": " + razon);
}

}  // namespace

Descriptor abrir_fichero_tabla(const std::string& ruta) {
    // Sin O_NONBLOCK, abrir una FIFO espera a un escritor para siempre.
    Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valido()) {
        // errno is saved before building the message, since that work could overwrite it.
        const int error = errno;
        no_se_puede_abrir(ruta, texto_de_error(error));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        const int error = errno;
        no_se_puede_abrir(ruta, texto_de_error(error));
    }
    // Directories are checked first so they get their own message.
    if (S_ISDIR(st.st_mode)) no_se_puede_abrir(ruta, "es un directorio, no una tabla");
    if (!S_ISREG(st.st_mode)) no_se_puede_abrir(ruta, std::string("no es un fichero regular (") + clase_de(st.st_mode) + ")");
    const int banderas = ::fcntl(fd.get(), F_GETFL);
    // Clears O_NONBLOCK so later reads of the regular file behave normally.
    if (banderas < 0 || ::fcntl(fd.get(), F_SETFL, banderas & ~O_NONBLOCK) != 0) {
        const int error = errno;
        no_se_puede_abrir(ruta, texto_de_error(error));
    }
    return fd;
}

std::optional<EstadoFichero> estado_de(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return estado_desde(st);
}

std::optional<EstadoFichero> estado_de_ruta(const std::string& ruta) {
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) return std::nullopt;
    return estado_desde(st);
}

}  // namespace zelvar
