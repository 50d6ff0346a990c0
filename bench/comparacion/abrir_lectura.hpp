// Apertura de los ficheros que la comparación solo lee.
#pragma once

#include <string>

#include "comun/descriptor.hpp"

namespace zelvar::comparacion {

// Abre `ruta` para leer (se cierra al ejecutar otro programa). Falla con std::runtime_error con
// la ruta y el motivo.
Descriptor abrir_lectura(const std::string& ruta);

}  // namespace zelvar::comparacion
