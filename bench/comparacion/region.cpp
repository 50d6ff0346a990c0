/*
 * Implements the move-only owner of a read-only shared mmap. A move hands the address and length
 * over and leaves the source empty, so the destructor's call to quitar unmaps each mapping once.
 */
#include "comparacion/region.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "comun/errores.hpp"

namespace zelvar::comparacion {

Region::Region(Region&& otra) noexcept
    : direccion_(std::exchange(otra.direccion_, nullptr)), longitud_(std::exchange(otra.longitud_, 0)) {}

Region& Region::operator=(Region&& otra) noexcept {
    if (this != &otra) {
        // The current mapping is released first, or it would leak when overwritten.
        quitar();
        direccion_ = std::exchange(otra.direccion_, nullptr);
        longitud_ = std::exchange(otra.longitud_, 0);
    }
    return *this;
}

Region::~Region() { quitar(); }

void Region::quitar() noexcept {
    // munmap de una región propia solo falla con argumentos inválidos.
    if (direccion_ != nullptr) (void)::munmap(std::exchange(direccion_, nullptr), longitud_);
    longitud_ = 0;
}

Region Region::proyectar(int fd, std::size_t longitud, int extra, const std::string& que) {
    // mmap rejects a zero length, so an empty file is reported here with a clearer message.
    if (longitud == 0) throw std::runtime_error("no se puede proyectar " + que + ": está vacío");
    void* p = ::mmap(nullptr, longitud, PROT_READ, MAP_SHARED | extra, fd, 0);
    if (p == MAP_FAILED) throw std::runtime_error("no se puede proyectar " + que + ": " + texto_de_error(errno));
    return {p, longitud};
}

Region Region::proyectar_entero(int fd, int extra, const std::string& que) {
    struct stat estado {};
    if (::fstat(fd, &estado) != 0) throw std::runtime_error("no se puede medir " + que + ": " + texto_de_error(errno));
    // The whole file is mapped, so an empty file reaches proyectar and fails there.
    return proyectar(fd, static_cast<std::size_t>(estado.st_size), extra, que);
}

}  // namespace zelvar::comparacion
