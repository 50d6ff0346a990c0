#include "herramienta/argumentos.hpp"

#include <cstdio>

#include "comun/visible.hpp"
#include "herramienta/ordenes.hpp"

namespace zelvar {

int error_de_uso(std::string_view orden, std::string_view mensaje) {
    std::string texto = "zelvar " + std::string(orden) + ": " + visible(mensaje) + "\n";
    for (const Orden& o : ordenes()) {
        if (orden == o.nombre) texto += "uso: zelvar " + std::string(o.nombre) + " " + o.argumentos + "\n";
    }
    // Si ni siquiera se puede avisar por la salida de errores, el estado de salida lo dice igual.
    (void)escribir_todo(stderr, texto);
    return SALIDA_USO;
}

bool escribir_todo(std::FILE* flujo, std::string_view texto) {
    const bool escrito = std::fwrite(texto.data(), 1, texto.size(), flujo) == texto.size();
    return std::fflush(flujo) == 0 && escrito;
}

}  // namespace zelvar
