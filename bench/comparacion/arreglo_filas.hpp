// Todas las filas de la tabla en memoria anónima, una tras otra (fila i en i × ancho): el
// límite de una recogida en memoria. La memoria es compartida (memfd), así que hay una sola copia
// para todos los procesos, y cada proceso la proyecta por su cuenta.
#pragma once

#include <cstdint>
#include <string>

#include "comun/descriptor.hpp"

namespace zelvar::comparacion {

struct ArregloFilas {
    Descriptor memoria;  // el memfd con las filas
    std::uint64_t filas = 0;
    std::uint32_t ancho = 0;
};

// Lee la tabla de `ruta_tabla` entera en un arreglo nuevo (de paso deja el fichero en la caché
// de páginas). Falla con std::runtime_error si la tabla no se puede leer o no hay memoria.
ArregloFilas cargar_arreglo(const std::string& ruta_tabla);

}  // namespace zelvar::comparacion
