#include "comun/errores.hpp"

#include <cstring>

namespace zelvar {

std::string texto_de_error(int numero) {
    char area[256];
    // Versión GNU de strerror_r: devuelve el texto, que puede no estar en `area`.
    const char* texto = strerror_r(numero, area, sizeof area);
    return texto ? std::string(texto) : std::string("error ") + std::to_string(numero);
}

}  // namespace zelvar
