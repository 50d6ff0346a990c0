#include "comun/proyeccion.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "comun/entero.hpp"
#include "comun/errores.hpp"
#include "comun/formatear.hpp"

namespace zelvar {

Proyeccion::Proyeccion(int fd, std::size_t largo, const char* ruta, Acceso acceso) {
    const int extra = acceso == Acceso::precargado ? MAP_POPULATE : 0;
    void* p = mmap(nullptr, largo, PROT_READ, MAP_SHARED | extra, fd, 0);
    if (p == MAP_FAILED) {
        throw std::runtime_error(formatear("no se puede proyectar {}: {}", ruta, texto_de_error(errno)));
    }
    datos_ = static_cast<const std::uint8_t*>(p);
    largo_ = largo;
    // Filas sueltas al azar: sin lectura anticipada cada fallo de página lee solo su página.
    // Es un consejo; si no se acepta todo sigue funcionando.
    if (acceso == Acceso::al_azar) (void)madvise(p, largo, MADV_RANDOM);
}

namespace {

std::uint64_t memoria_de_la_maquina() {
    const long paginas = sysconf(_SC_PHYS_PAGES);
    const long tam_pagina = sysconf(_SC_PAGESIZE);
    if (paginas <= 0 || tam_pagina <= 0) return 0;
    return static_cast<std::uint64_t>(paginas) * static_cast<std::uint64_t>(tam_pagina);
}

// Lee con pread los `largo` primeros bytes. Un fichero que acaba antes (encogió tras validarlo)
// es un error: la copia no puede tener huecos que luego se sirvieran como filas.
void leer_todo(int fd, std::uint8_t* destino, std::size_t largo, const char* ruta) {
    constexpr std::size_t BLOQUE = std::size_t{8} << 20;
    const Movido m = leer_entero_en(fd, destino, largo, 0, BLOQUE);
    if (m.entero) return;
    if (m.error == 0) {
        throw std::runtime_error(formatear("no se puede leer {}: acaba en el byte {} y sus filas llegan al {}", ruta,
                                           m.hecho, largo));
    }
    throw std::runtime_error(formatear("no se puede leer {}: {}", ruta, texto_de_error(m.error)));
}

}  // namespace

Proyeccion Proyeccion::copia_en_memoria(int fd, std::size_t largo, const char* ruta) {
    const std::uint64_t memoria = memoria_de_la_maquina();
    if (memoria != 0 && largo > memoria) {
        throw std::runtime_error(
            formatear("la tabla {} ({} B) no cabe en la memoria de la máquina ({} B)", ruta, largo, memoria));
    }
    void* p = mmap(nullptr, largo, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::runtime_error(formatear("no hay memoria para copiar {} ({} B): {}", ruta, largo, texto_de_error(errno)));
    }
    Proyeccion copia(static_cast<const std::uint8_t*>(p), largo);  // la suelta si algo lanza
    leer_todo(fd, static_cast<std::uint8_t*>(p), largo, ruta);
    // Ya no se escribe más: así un fallo que intentara escribir en ella no pasaría inadvertido.
    (void)mprotect(p, largo, PROT_READ);
    return copia;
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
