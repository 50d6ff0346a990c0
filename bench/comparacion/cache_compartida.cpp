/*
 * Reads a row cache file straight from disk without attaching to it. The header, checked by its
 * magic, gives the counters and the set count. Listing rows maps the whole file and scans its
 * slots.
 */
#include "comparacion/cache_compartida.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "cliente/cache/formato_cache.hpp"
#include "comparacion/abrir_lectura.hpp"
#include "comparacion/region.hpp"

namespace zelvar::comparacion {
namespace {

CabeceraCache leer_cabecera(int fd, const std::string& ruta) {
    CabeceraCache c{};
    if (::pread(fd, &c, sizeof c, 0) != static_cast<ssize_t>(sizeof c) || std::memcmp(c.magia, MAGIA_CACHE, 8) != 0) {
        throw std::runtime_error(ruta + " no es un fichero de caché de filas");
    }
    return c;
}

}  // namespace

std::vector<std::uint32_t> filas_en_cache(const std::string& ruta) {
    const Descriptor fd = abrir_lectura(ruta);
    const CabeceraCache c = leer_cabecera(fd.get(), ruta);
    struct stat estado {};
    const std::uint64_t longitud = sizeof(CabeceraCache) + c.num_conjuntos * sizeof(Conjunto);
    // The exact size check keeps the slot scan from running past the mapping when the header's set
    // count is wrong.
    if (::fstat(fd.get(), &estado) != 0 || static_cast<std::uint64_t>(estado.st_size) != longitud) {
        throw std::runtime_error(ruta + " no mide lo que dice su cabecera");
    }
    const Region region = Region::proyectar(fd.get(), longitud, 0, ruta);
    const auto* conjuntos = reinterpret_cast<const Conjunto*>(region.datos() + sizeof(CabeceraCache));
    std::vector<std::uint32_t> filas;
    for (std::uint64_t k = 0; k < c.num_conjuntos; ++k) {
        for (const Ranura& r : conjuntos[k].ranuras) {
            // A slot stores its row id plus one, so key 0 marks it empty. An odd sequence marks a
            // write in progress, and such slots are skipped.
            if (r.clave != 0 && r.secuencia % 2 == 0) filas.push_back(static_cast<std::uint32_t>(r.clave - 1));
        }
    }
    // Slots come out in set order, so sorting is what makes the result ascending.
    std::sort(filas.begin(), filas.end());
    return filas;
}

ContadoresCacheLeidos leer_contadores_cache(const std::string& ruta) {
    const Descriptor fd = abrir_lectura(ruta);
    const CabeceraCache c = leer_cabecera(fd.get(), ruta);
    // Only the header is read here, so getting the counters costs one pread however large the file
    // is.
    return {c.aciertos, c.fallos, c.insertadas, c.num_conjuntos * VIAS};
}

}  // namespace zelvar::comparacion
