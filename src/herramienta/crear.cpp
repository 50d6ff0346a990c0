// zelvar crear FICHERO --filas N --ancho A [--filas-por-trozo M] [--semilla S]:
// escribe una tabla de muestra con filas reproducibles.
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "comun/formatear.hpp"
#include "herramienta/analisis.hpp"

#include "comun/visible.hpp"
#include "herramienta/argumentos.hpp"
#include "herramienta/ordenes.hpp"
#include "tabla/escritor.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

// Porcentaje en la salida de errores, reescrito con \r cada vez que cambia.
class Progreso {
public:
    explicit Progreso(std::string ruta) : ruta_(std::move(ruta)) {}

    void operator()(std::uint64_t hecho, std::uint64_t total) {
        const int porcentaje = total == 0 ? 100 : static_cast<int>(100.0 * static_cast<double>(hecho) / static_cast<double>(total));
        if (porcentaje == ultimo_) return;
        ultimo_ = porcentaje;
        // El progreso solo informa: si no se puede escribir, la tabla se crea igual.
        (void)escribir_todo(stderr, formatear("\rcreando {}: {:3}%", visible(ruta_), porcentaje));
    }

    void terminar() {
        if (ultimo_ >= 0) (void)escribir_todo(stderr, "\n");  // solo informa, como arriba
    }

private:
    std::string ruta_;
    int ultimo_ = -1;
};

}  // namespace

int orden_crear(int argc, char** argv) {
    PedidoCrear p;
    if (const std::string error = analizar_crear(argc, argv, p); !error.empty()) return error_de_uso("crear", error);
    OpcionesTabla o;
    o.filas = *p.filas;
    o.ancho = static_cast<std::uint32_t>(*p.ancho);
    o.filas_por_trozo = p.filas_por_trozo.value_or(0);
    o.semilla = p.semilla.value_or(0);

    Progreso progreso(*p.ruta);
    std::string resumen;
    try {
        if (::isatty(STDERR_FILENO) == 1) {
            escribir_tabla(*p.ruta, o, [&](std::uint64_t hecho, std::uint64_t total) { progreso(hecho, total); });
        } else {
            escribir_tabla(*p.ruta, o);
        }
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
