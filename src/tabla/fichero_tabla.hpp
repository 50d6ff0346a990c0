// Apertura del fichero de una tabla y el estado que delata que alguien lo reescribió.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "comun/descriptor.hpp"

namespace zelvar {

// Abre `ruta` de solo lectura y cerrado al ejecutar, sin bloquearse nunca en la apertura (una
// FIFO sin escritor no la detiene), y devuelve el descriptor en modo bloqueante. Solo acepta un
// fichero regular. Falla con std::runtime_error: "no se puede abrir <ruta>: <razón del sistema>",
// "no se puede abrir <ruta>: es un directorio, no una tabla" o "no se puede abrir <ruta>: no es
// un fichero regular (<clase>)", con <clase> "una FIFO", "un socket", "un dispositivo"…
Descriptor abrir_fichero_tabla(const std::string& ruta);

// Lo que cambia cuando alguien reescribe un fichero: su identidad (dispositivo e inodo), su
// tamaño y sus fechas de modificación y de cambio, en nanosegundos.
struct EstadoFichero {
    std::uint64_t dispositivo = 0;
    std::uint64_t inodo = 0;
    std::int64_t tamano = 0;
    std::int64_t modificado_ns = 0;
    std::int64_t cambiado_ns = 0;

    bool operator==(const EstadoFichero&) const = default;
};

// Estado del fichero abierto en `fd` (un fstat); nada si el sistema no lo da.
std::optional<EstadoFichero> estado_de(int fd);

// Estado del fichero que nombra hoy `ruta` (un stat, siguiendo enlaces); nada si no lo da.
std::optional<EstadoFichero> estado_de_ruta(const std::string& ruta);

}  // namespace zelvar
