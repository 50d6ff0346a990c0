/*
 * Opens the comparison's input files read-only and turns a failed open into an exception that
 * carries the error text.
 */
#include "comparacion/abrir_lectura.hpp"

#include <fcntl.h>

#include <cerrno>
#include <stdexcept>

#include "comun/errores.hpp"

namespace zelvar::comparacion {

Descriptor abrir_lectura(const std::string& ruta) {
    // O_CLOEXEC keeps the descriptor out of programs started later by exec.
    Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valido()) throw std::runtime_error("no se puede abrir " + ruta + ": " + texto_de_error(errno));
    return fd;
}

}  // namespace zelvar::comparacion
