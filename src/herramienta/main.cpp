// Herramienta del operador: `zelvar ORDEN [ARGUMENTOS]`.
#include <cstdio>
#include <string>
#include <string_view>

#include "comun/visible.hpp"
#include "herramienta/argumentos.hpp"
#include "herramienta/ordenes.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

std::string texto_de_uso() {
    std::string texto = "uso: zelvar ORDEN [ARGUMENTOS]\n\nórdenes:\n";
    for (const Orden& o : ordenes()) {
        texto += "  zelvar " + std::string(o.nombre) + " " + o.argumentos + "\n      " + o.resumen + "\n";
    }
    return texto;
}

int principal(int argc, char** argv) {
    if (argc < 2) {
        (void)escribir_todo(stderr, texto_de_uso());  // el estado 2 ya dice que faltó la orden
        return SALIDA_USO;
    }
    const std::string_view nombre = argv[1];
    if (nombre == "ayuda" || nombre == "--ayuda" || nombre == "-h" || nombre == "--help") {
        return escribir_todo(stdout, texto_de_uso()) ? SALIDA_BIEN : SALIDA_FALLO;
    }
    if (nombre == "--version") {  // la de la libzelvar cargada: la misma que la de la herramienta
        return escribir_todo(stdout, std::string(zelvar_version()) + "\n") ? SALIDA_BIEN : SALIDA_FALLO;
    }
    for (const Orden& o : ordenes()) {
        if (nombre == o.nombre) return o.funcion(argc - 1, argv + 1);
    }
    // Si ni siquiera se puede avisar por la salida de errores, el estado de salida lo dice igual.
    (void)escribir_todo(stderr, "zelvar: orden desconocida: " + visible(nombre) + "\n" + texto_de_uso());
    return SALIDA_USO;
}

}  // namespace
}  // namespace zelvar

int main(int argc, char** argv) { return zelvar::principal(argc, argv); }
