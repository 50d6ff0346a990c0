#include "cliente/cache/mapeo_cache.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <limits>

namespace zelvar::interno {

Mapeo& Mapeo::operator=(Mapeo&& otro) noexcept {
    if (this != &otro) {
        quitar();
        direccion_ = std::exchange(otro.direccion_, nullptr);
        longitud_ = std::exchange(otro.longitud_, 0);
    }
    return *this;
}

void* Mapeo::soltar() {
    longitud_ = 0;
    return std::exchange(direccion_, nullptr);
}

void Mapeo::quitar() {
    // munmap solo falla con argumentos inválidos, que no se dan con una región propia.
    if (direccion_ != nullptr) (void)::munmap(std::exchange(direccion_, nullptr), longitud_);
    longitud_ = 0;
}

// Un fallo de página puede costar más de 10 µs (así en las máquinas virtuales que medimos), y
// adelantarlas todas (MAP_POPULATE) sale mucho más barato en un fichero lleno. Pero en tmpfs
// adelantar una página sin respaldo la reserva: en un fichero recién creado comprometería toda la
// memoria de la caché y tardaría segundos. Por eso solo se adelanta cuando casi todo el fichero
// (7/8) ya tiene respaldo.
bool casi_todo_respaldado(const struct stat& estado) {
    if (estado.st_size <= 0 || estado.st_blocks <= 0) return false;
    const auto respaldados = static_cast<std::uint64_t>(estado.st_blocks) * 512;
    const auto tam = static_cast<std::uint64_t>(estado.st_size);
    return respaldados >= tam - tam / 8;
}

Mapeo mapear_fichero(int fd, std::uint64_t longitud, bool adelantar) {
    if (longitud == 0 || longitud > std::numeric_limits<std::size_t>::max()) return {};
    const int banderas = MAP_SHARED | (adelantar ? MAP_POPULATE : 0);
    void* direccion = ::mmap(nullptr, longitud, PROT_READ | PROT_WRITE, banderas, fd, 0);
    if (direccion == MAP_FAILED) return {};
    return Mapeo(direccion, longitud);
}

}  // namespace zelvar::interno
