// Ayudas de las pruebas que cambian ficheros de tabla bajo quien los sirve.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "comun/entero.hpp"

namespace zelvar::prueba {

// Todo el contenido de `ruta`.
inline std::string contenido_de(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Lo que hace `cp origen destino` con un destino que ya existe: lo trunca y lo reescribe en su
// sitio (el mismo inodo), en trozos de `trozo` bytes.
inline void copiar_encima(const std::string& origen, const std::string& destino, std::size_t trozo = 1 << 16) {
    const std::string bytes = contenido_de(origen);
    const int fd = ::open(destino.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) throw std::runtime_error("no se puede abrir " + destino);
    if (!escribir_entero(fd, bytes.data(), bytes.size(), Interrupcion::acabar, trozo).entero) {
        ::close(fd);
        throw std::runtime_error("no se puede escribir " + destino);
    }
    ::close(fd);
}

// Pone la fecha de modificación de `ruta` en el pasado, como la de una tabla publicada hace
// tiempo: así un cambio inmediato no puede caer en el mismo tic del reloj de ficheros.
inline void envejecer(const std::string& ruta) {
    const timespec fechas[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    if (::utimensat(AT_FDCWD, ruta.c_str(), fechas, 0) != 0) throw std::runtime_error("utimensat " + ruta);
}

// Escribe `byte` en la posición `posicion` de `ruta`, en su sitio.
inline void escribir_byte(const std::string& ruta, std::uint64_t posicion, char byte) {
    const int fd = ::open(ruta.c_str(), O_WRONLY);
    if (fd < 0) throw std::runtime_error("no se puede abrir " + ruta);
    const ssize_t n = ::pwrite(fd, &byte, 1, static_cast<off_t>(posicion));
    ::close(fd);
    if (n != 1) throw std::runtime_error("no se puede escribir " + ruta);
}

}  // namespace zelvar::prueba
