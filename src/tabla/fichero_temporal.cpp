/*
 * Writes a file under a temporary name next to its destination and gives it the destination's name
 * only once it is complete. The constructor picks a fresh name, escribir appends data, and
 * terminar syncs, closes and renames. If terminar is never reached or fails, the destructor
 * deletes the temporary file.
 */
#include "tabla/fichero_temporal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "comun/entero.hpp"
#include "comun/errores.hpp"

namespace zelvar {

FicheroTemporal::FicheroTemporal(const std::string& destino) : destino_(destino) {
    // Shared by all instances in the process; the pid keeps names distinct across processes.
    static std::atomic<std::uint64_t> contador{0};
    for (int intento = 0; !fd_.valido(); ++intento) {
        ruta_ = destino + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(contador++);
        fd_ = Descriptor(::open(ruta_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        const int error = errno;
        // An existing name (EEXIST) is retried with the next counter value, for up to 101 attempts
        // in total; any other error throws at once.
        if (!fd_.valido() && (error != EEXIST || intento >= 100)) {
            throw std::runtime_error("no se puede crear " + ruta_ + ": " + texto_de_error(error));
        }
    }
}

FicheroTemporal::~FicheroTemporal() {
    // Si no se llegó a renombrar, el temporal sobra; un fallo al borrarlo no cambia nada.
    if (!renombrado_) (void)::unlink(ruta_.c_str());
}

void FicheroTemporal::escribir(const void* datos, std::size_t n) {
    // Short writes and EINTR are retried; a failure that reports no errno is reported as EIO.
    const Movido m = escribir_entero(fd_.get(), datos, n, Interrupcion::reintentar);
    if (!m.entero) fallar_del_sistema("no se puede escribir ", m.error != 0 ? m.error : EIO);
}

void FicheroTemporal::terminar() {
    // fsync comes before the rename so the destination never names unwritten data. soltar takes
    // the descriptor out of fd_ so it is not closed twice.
    if (::fsync(fd_.get()) != 0 || ::close(fd_.soltar()) != 0) {
        const int error = errno;
        fallar_del_sistema("no se puede escribir ", error);
    }
    if (::rename(ruta_.c_str(), destino_.c_str()) != 0) {
        const int error = errno;
        fallar_del_sistema("no se puede renombrar a " + destino_ + " el fichero ", error);
    }
    // Set only after the rename succeeds, so any earlier failure leaves the temporary file for the
    // destructor to delete.
    renombrado_ = true;
}

void FicheroTemporal::fallar_del_sistema(const std::string& que, int error) const {
    throw std::runtime_error(que + ruta_ + ": " + texto_de_error(error));
}

}  // namespace zelvar
