// zelvar crear FICHERO --filas N --ancho A [--filas-por-trozo M] [--semilla S]:
// escribe una tabla de muestra con filas reproducibles.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "comun/formatear.hpp"
#include "herramienta/analisis.hpp"

#include "comun/visible.hpp"
#include "herramienta/argumentos.hpp"
#include "herramienta/ordenes.hpp"
#include "herramienta/progreso.hpp"
#include "tabla/escritor.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

}  // namespace

int orden_crear(int argc, char** argv) {
    const ResultadoOrdenes<PedidoCrear> r = analizar_crear(argc, argv);
    if (!r.opciones) return error_de_uso("crear", r.error);
    const PedidoCrear& p = *r.opciones;
    OpcionesTabla o;
    o.filas = *p.filas;
    o.ancho = static_cast<std::uint32_t>(*p.ancho);
    o.filas_por_trozo = p.filas_por_trozo.value_or(0);
    o.semilla = p.semilla.value_or(0);

    Progreso progreso("creando", *p.ruta);
    std::string resumen;
    try {
        escribir_tabla(*p.ruta, o, progreso.aviso());
        progreso.terminar();
        const Tabla t = leer_tabla(*p.ruta);
        resumen = formatear("creada {}: {} filas de {} bytes en {} trozos, huella {:016x}\n", visible(*p.ruta), t.filas,
                            t.ancho, t.trozos.size(), huella_de(t.cabecera));
    } catch (const std::exception& e) {
        progreso.terminar();
        // Si ni siquiera se puede avisar por la salida de errores, el estado de salida lo dice igual.
        (void)escribir_todo(stderr, visible(e.what()) + "\n");
        return SALIDA_FALLO;
    }
    return escribir_todo(stdout, resumen) ? SALIDA_BIEN : SALIDA_FALLO;
}

}  // namespace zelvar
