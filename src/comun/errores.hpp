// Texto del sistema para un número de error, seguro entre hilos.
#pragma once

#include <string>

namespace zelvar {

// Devuelve el texto que el sistema da a `numero` (como strerror), sin estado compartido.
std::string texto_de_error(int numero);

}  // namespace zelvar
