// zelvar crear FICHERO --filas N --ancho A [--filas-por-trozo M] [--semilla S]:
// escribe una tabla de muestra con filas reproducibles.
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "comun/formatear.hpp"
#include "herramienta/argumentos.hpp"
#include "herramienta/ordenes.hpp"
#include "herramienta/progreso.hpp"
#include "tabla/escritor.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

constexpr std::uint64_t SIN_LIMITE = std::numeric_limits<std::uint64_t>::max();

// Lo leído de la línea de órdenes.
struct Pedido {
    std::optional<std::string> ruta;
    std::optional<std::uint64_t> filas, ancho, filas_por_trozo, semilla;
};

struct OpcionNumerica {
    std::string_view nombre;
    std::uint64_t minimo;
    std::uint64_t maximo;
    std::optional<std::uint64_t> Pedido::*destino;
};

constexpr OpcionNumerica OPCIONES[] = {
    {"--filas", 1, SIN_LIMITE, &Pedido::filas},
    {"--ancho", 1, 1'048'576, &Pedido::ancho},
    {"--filas-por-trozo", 1, SIN_LIMITE, &Pedido::filas_por_trozo},
    {"--semilla", 0, SIN_LIMITE, &Pedido::semilla},
};

const OpcionNumerica* buscar_opcion(std::string_view nombre) {
    for (const auto& o : OPCIONES) {
        if (o.nombre == nombre) return &o;
    }
    return nullptr;
}

// Lee los argumentos en `p`; devuelve el mensaje de error, o "" si todo está bien.
std::string analizar(int argc, char** argv, Pedido& p) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') {
            if (p.ruta) return "sobra el argumento " + std::string(arg);
            p.ruta = std::string(arg);
            continue;
        }
        const std::size_t igual = arg.find('=');
        const std::string_view nombre = arg.substr(0, igual);
        const OpcionNumerica* opcion = buscar_opcion(nombre);
        if (opcion == nullptr) return "opción desconocida: " + std::string(nombre);
        if (igual == std::string_view::npos && i + 1 >= argc) return "falta el valor de " + std::string(nombre);
        const std::string_view texto = igual == std::string_view::npos ? argv[++i] : arg.substr(igual + 1);
        const auto valor = leer_entero(texto);
        if (!valor || *valor < opcion->minimo || *valor > opcion->maximo) {
            return "valor no válido para " + std::string(nombre) + ": " + std::string(texto);
        }
        if (p.*(opcion->destino)) return "opción repetida: " + std::string(nombre);
        p.*(opcion->destino) = valor;
    }
    if (!p.ruta) return "falta el fichero";
    if (!p.filas) return "falta --filas";
    if (!p.ancho) return "falta --ancho";
    return "";
}

}  // namespace

int orden_crear(int argc, char** argv) {
    Pedido p;
    if (const std::string error = analizar(argc, argv, p); !error.empty()) return error_de_uso("crear", error);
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
        resumen = formatear("creada {}: {} filas de {} bytes en {} trozos, huella {:016x}\n", *p.ruta, t.filas,
                            t.ancho, t.trozos.size(), huella_de(t.cabecera));
    } catch (const std::exception& e) {
        progreso.terminar();
        // Si ni siquiera se puede avisar por la salida de errores, el estado de salida lo dice igual.
        (void)escribir_todo(stderr, std::string(e.what()) + "\n");
        return SALIDA_FALLO;
    }
    return escribir_todo(stdout, resumen) ? SALIDA_BIEN : SALIDA_FALLO;
}

}  // namespace zelvar
