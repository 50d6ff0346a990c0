/*
 * Controls the kernel page cache for one open file: posix_fadvise drops its pages, reading the
 * whole file brings them in, and mincore over a mapping of the file measures how much is resident.
 */
#include "comparacion/paginas.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "comparacion/region.hpp"
#include "comun/errores.hpp"

namespace zelvar::comparacion {

void soltar_paginas(int fd) {
    // posix_fadvise returns the error number instead of setting errno, so r itself is turned into
    // text.
    const int r = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (r != 0) throw std::runtime_error("posix_fadvise(DONTNEED) falló: " + texto_de_error(r));
}

void calentar_paginas(int fd) {
    // An 8 MiB buffer whose contents are thrown away; only the reads matter.
    std::vector<char> bloque(8u << 20);
    off_t desplazamiento = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, bloque.data(), bloque.size(), desplazamiento);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("lectura fallida al calentar: " + texto_de_error(errno));
        if (n == 0) return;
        desplazamiento += n;
    }
}

double fraccion_residente(int fd) {
    const Region region = Region::proyectar_entero(fd, 0, "la tabla");
    const std::size_t longitud = region.longitud();
    const std::size_t pagina = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // mincore fills one byte per page, so the count rounds up: a 10000-byte file with 4096-byte
    // pages needs 3 entries; bit 0 of each byte marks a resident page.
    std::vector<unsigned char> residentes((longitud + pagina - 1) / pagina);
    if (::mincore(region.datos(), longitud, residentes.data()) != 0) {
        throw std::runtime_error("mincore falló: " + texto_de_error(errno));
    }
    std::size_t n = 0;
    for (const unsigned char r : residentes) n += r & 1u;
    return static_cast<double>(n) / static_cast<double>(residentes.size());
}

}  // namespace zelvar::comparacion
