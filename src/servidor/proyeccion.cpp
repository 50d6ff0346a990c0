#include "servidor/proyeccion.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "comun/errores.hpp"
#include "comun/formatear.hpp"

namespace zelvar {

Proyeccion::Proyeccion(int fd, std::size_t largo, const char* ruta) {
    void* p = mmap(nullptr, largo, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        throw std::runtime_error(formatear("no se puede proyectar {}: {}", ruta, texto_de_error(errno)));
    }
    datos_ = static_cast<const std::uint8_t*>(p);
    largo_ = largo;
    // Filas sueltas al azar: sin lectura anticipada cada fallo de página lee solo su página.
    // Es un consejo; si no se acepta todo sigue funcionando.
    (void)madvise(p, largo, MADV_RANDOM);
}

Proyeccion::Proyeccion(Proyeccion&& otra) noexcept
    : datos_(std::exchange(otra.datos_, nullptr)), largo_(std::exchange(otra.largo_, 0)) {}

Proyeccion& Proyeccion::operator=(Proyeccion&& otra) noexcept {
    if (this != &otra) {
        liberar();
        datos_ = std::exchange(otra.datos_, nullptr);
        largo_ = std::exchange(otra.largo_, 0);
    }
    return *this;
}

Proyeccion::~Proyeccion() { liberar(); }

void Proyeccion::liberar() noexcept {
    // munmap solo falla con argumentos no válidos, que aquí no se dan.
    if (datos_ != nullptr) (void)munmap(const_cast<std::uint8_t*>(datos_), largo_);
    datos_ = nullptr;
    largo_ = 0;
}

}  // namespace zelvar
