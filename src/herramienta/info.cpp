// zelvar info FICHERO: carga la tabla y muestra su identidad y sus trozos.
#include <exception>
#include <string>

#include "comun/formatear.hpp"
#include "comun/visible.hpp"
#include "herramienta/argumentos.hpp"
#include "herramienta/ordenes.hpp"
#include "tabla/f8.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

std::string describir(const std::string& ruta, const Tabla& t) {
    std::string texto = formatear("fichero: {}\nhuella: {:016x}\nfilas: {}\nancho: {}\n", visible(ruta),
                                  huella_de(t.cabecera), t.filas, t.ancho);
    texto += formatear("escala: 0x{:04x} ({})\nfilas por trozo: {}\ntrozos: {}\n", t.escala,
                       static_cast<double>(bf16_a_float(t.escala)), t.filas_por_trozo, t.trozos.size());
    for (const Trozo& trozo : t.trozos) {
        texto += formatear("  trozo {}: {} filas desde el byte {}\n", trozo.indice, trozo.filas,
                           trozo.desplazamiento);
    }
    return texto;
}

}  // namespace

int orden_info(int argc, char** argv) {
    if (argc != 2) return error_de_uso("info", argc < 2 ? "falta el fichero" : "sobran argumentos");
    const std::string ruta = argv[1];
    std::string texto;
    try {
        texto = describir(ruta, leer_tabla(ruta));
    } catch (const std::exception& e) {
        // Si ni siquiera se puede avisar por la salida de errores, el estado de salida lo dice igual.
        (void)escribir_todo(stderr, visible(e.what()) + "\n");
        return SALIDA_FALLO;
    }
    return escribir_todo(stdout, texto) ? SALIDA_BIEN : SALIDA_FALLO;
}

}  // namespace zelvar
