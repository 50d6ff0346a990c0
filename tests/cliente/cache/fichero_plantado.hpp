// Ficheros que un vecino hostil planta con el nombre de la caché: cabecera válida y una fila
// envenenada, para ver que nadie la sirve.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "cliente/cache/cache_filas.hpp"

namespace zelvar::prueba {

// Bytes de un fichero de caché válido de un conjunto para la tabla `huella`, con la fila `id`
// presente y todos sus bytes a `veneno`.
inline std::vector<std::uint8_t> cache_envenenada(std::uint64_t huella, std::uint32_t ancho, std::uint32_t id,
                                                  std::uint8_t veneno) {
    std::vector<std::uint8_t> bytes(tam_fichero_cache(1), 0);
    CabeceraCache h{};
    std::memcpy(h.magia, MAGIA_CACHE, sizeof h.magia);
    h.huella = huella;
    h.num_conjuntos = 1;
    h.ancho = ancho;
    h.vias = VIAS;
    std::memcpy(bytes.data(), &h, sizeof h);
    Ranura r{};
    r.secuencia = 2;
    r.clave = std::uint64_t{id} + 1;
    std::memset(r.fila, veneno, sizeof r.fila);
    std::memcpy(bytes.data() + sizeof h, &r, sizeof r);
    return bytes;
}

// Escribe `bytes` en `ruta` (que no ha de existir) con modo `modo` exacto.
inline void plantar(const std::string& ruta, const std::vector<std::uint8_t>& bytes, mode_t modo) {
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("no se puede plantar " + ruta);
    const bool bien = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                      ::fchmod(fd, modo) == 0;
    ::close(fd);
    if (!bien) throw std::runtime_error("no se puede plantar " + ruta);
}

// Contenido entero de `ruta` (vacío si no se puede leer).
inline std::vector<std::uint8_t> contenido(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace zelvar::prueba
