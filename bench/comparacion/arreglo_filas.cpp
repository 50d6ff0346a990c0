/*
 * Loads every row of a table file into one anonymous region, with row i at i times the width, by
 * reading each chunk from its own file offset. Afterwards it checks that the chunks add up to the
 * table's row count.
 */
#include "comparacion/arreglo_filas.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "comun/descriptor.hpp"
#include "tabla/tabla.hpp"

namespace zelvar::comparacion {
namespace {

// Lee `n` bytes de `fd` en `desplazamiento`, en trozos de como mucho 64 MiB.
void leer_tramo(int fd, std::uint8_t* destino, std::uint64_t n, std::uint64_t desplazamiento, const std::string& ruta) {
    while (n > 0) {
        // Each pread asks for at most 64 MiB. Advancing by the bytes actually returned lets a
        // short read carry on from where it stopped.
        const std::size_t pedir = static_cast<std::size_t>(std::min<std::uint64_t>(n, 64u << 20));
        const ssize_t r = ::pread(fd, destino, pedir, static_cast<off_t>(desplazamiento));
        // A result of zero (end of file) throws just as an error does.
        if (r <= 0) throw std::runtime_error("lectura corta de " + ruta);
        destino += r;
        n -= static_cast<std::uint64_t>(r);
        desplazamiento += static_cast<std::uint64_t>(r);
    }
}

}  // namespace

ArregloFilas cargar_arreglo(const std::string& ruta_tabla) {
    const Tabla t = leer_tabla(ruta_tabla);
    const Descriptor fd(::open(ruta_tabla.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valido()) throw std::runtime_error("no se puede abrir " + ruta_tabla);
    ArregloFilas a{Region::anonima(t.filas * t.ancho), t.filas, t.ancho};
    std::uint64_t fila = 0;
    for (const Trozo& trozo : t.trozos) {
        const auto filas = static_cast<std::uint64_t>(trozo.filas);
        // Chunks are laid end to end in list order. With chunks of 3 and 5 rows and a width of
        // 128, the second chunk starts at byte 384.
        leer_tramo(fd.get(), a.region.datos() + fila * t.ancho, filas * t.ancho, trozo.desplazamiento, ruta_tabla);
        fila += filas;
    }
    if (fila != t.filas) throw std::runtime_error("los trozos de " + ruta_tabla + " no suman sus filas");
    return a;
}

}  // namespace zelvar::comparacion
