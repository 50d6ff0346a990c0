// zelvar sellar TABLA: pone en la cabecera de la tabla el resumen de sus datos, así su huella
// distingue sus datos de los de cualquier otra tabla de la misma forma.
#include <exception>
#include <string>

#include "comun/formatear.hpp"
#include "herramienta/argumentos.hpp"
#include "herramienta/ordenes.hpp"
#include "herramienta/progreso.hpp"
#include "tabla/sello.hpp"

namespace zelvar {

int orden_sellar(int argc, char** argv) {
    if (argc != 2) return error_de_uso("sellar", argc < 2 ? "falta la tabla" : "sobran argumentos");
    const std::string ruta = argv[1];
    if (ruta.size() >= 2 && ruta[0] == '-') return error_de_uso("sellar", "opción desconocida: " + ruta);
    Progreso progreso("sellando", ruta);
    std::string texto;
    try {
        const ResultadoSellado r = sellar_tabla(ruta, progreso.aviso());
        progreso.terminar();
        texto = r.reescrita ? formatear("sellada {}: {}; huella {:016x} (antes {:016x})\n", ruta, r.sello,
                                        r.huella_despues, r.huella_antes)
                            : formatear("{} ya estaba sellada con {}; no se ha tocado (huella {:016x})\n", ruta,
                                        r.sello, r.huella_despues);
    } catch (const std::exception& e) {
        progreso.terminar();
        // Si ni siquiera se puede avisar por la salida de errores, el estado de salida lo dice igual.
        (void)escribir_todo(stderr, std::string(e.what()) + "\n");
        return SALIDA_FALLO;
    }
    return escribir_todo(stdout, texto) ? SALIDA_BIEN : SALIDA_FALLO;
}

}  // namespace zelvar
