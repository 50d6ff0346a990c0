// zelvar info FICHERO [--verificar]: carga la tabla y muestra su identidad, su sello y sus
// trozos; con --verificar, además, si sus datos aún coinciden con el sello.
#include <exception>
#include <string>
#include <string_view>

#include "comun/descriptor.hpp"
#include "comun/formatear.hpp"
#include "comun/visible.hpp"
#include "herramienta/argumentos.hpp"
#include "herramienta/ordenes.hpp"
#include "herramienta/progreso.hpp"
#include "tabla/f8.hpp"
#include "tabla/fichero_tabla.hpp"
#include "tabla/sello.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

// Builds the report line by line. The scale is shown both as its raw 16 bits in hex and as the
// float that bf16_a_float gives. The contenido line appears only when it is non-empty, and the
// chunk list follows.
std::string describir(const std::string& ruta, const Tabla& t) {
    std::string texto = formatear("fichero: {}\nhuella: {:016x}\nfilas: {}\nancho: {}\n", visible(ruta),
                                  huella_de(t.cabecera), t.filas, t.ancho);
    texto += formatear("escala: 0x{:04x} ({})\n", t.escala, static_cast<double>(bf16_a_float(t.escala)));
    texto += formatear("sello: {}\n", t.sello.empty() ? std::string("(ninguno; zelvar sellar lo pone)") : t.sello);
    if (!t.contenido.empty()) texto += formatear("contenido: {}\n", t.contenido);
    texto += formatear("filas por trozo: {}\ntrozos: {}\n", t.filas_por_trozo, t.trozos.size());
    for (const Trozo& trozo : t.trozos) {
        texto += formatear("  trozo {}: {} filas desde el byte {}\n", trozo.indice, trozo.filas,
                           trozo.desplazamiento);
    }
    return texto;
}

// Línea de la verificación y si salió bien.
std::pair<std::string, bool> verificar(int fd, const std::string& ruta, const Tabla& t) {
    // With no seal there is nothing to compare against, so the data is never read and the result
    // counts as a failure (exit status 1).
    if (t.sello.empty()) return {"verificación: la tabla no tiene sello, no hay con qué comparar sus datos\n", false};
    Progreso progreso("verificando", ruta);
    // Recomputes the seal from the data through the same descriptor; the progress display is
    // closed before the result is compared.
    const std::string actual = sello_de_datos(fd, t, ruta, progreso.aviso());
    progreso.terminar();
    if (actual == t.sello) return {"verificación: los datos coinciden con el sello\n", true};
    return {formatear("verificación: los datos NO coinciden con el sello (sus datos dan {})\n", actual), false};
}

}  // namespace

// Arguments are read inline. --verificar may appear anywhere, and a lone "-" is taken as the file
// because only arguments of two or more characters starting with '-' count as options.
int orden_info(int argc, char** argv) {
    std::string ruta;
    bool con_verificacion = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--verificar") {
            con_verificacion = true;
        } else if (arg.size() >= 2 && arg[0] == '-') {
            return error_de_uso("info", "opción desconocida: " + std::string(arg));
        } else if (!ruta.empty()) {
            return error_de_uso("info", "sobran argumentos");
        } else {
            ruta = arg;
        }
    }
    if (ruta.empty()) return error_de_uso("info", "falta el fichero");
    std::string texto;
    bool bien = true;
    try {
        // A single descriptor serves both the read and the verification and is closed when the try
        // block ends, including when it throws.
        const Descriptor fd = abrir_fichero_tabla(ruta);
        const Tabla t = leer_tabla_de(fd.get(), ruta);
        texto = describir(ruta, t);
        if (con_verificacion) {
            auto [linea, coincide] = verificar(fd.get(), ruta, t);
            texto += linea;
            bien = coincide;
        }
    } catch (const std::exception& e) {
        // Si ni siquiera se puede avisar por la salida de errores, el estado de salida lo dice igual.
        (void)escribir_todo(stderr, visible(e.what()) + "\n");
        return SALIDA_FALLO;
    }
    // Nothing is printed until every step has succeeded. A mismatched or missing seal still prints
    // the report but exits with SALIDA_FALLO.
    if (!escribir_todo(stdout, texto)) return SALIDA_FALLO;
    return bien ? SALIDA_BIEN : SALIDA_FALLO;
}

}  // namespace zelvar
