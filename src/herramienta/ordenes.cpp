/*
 * Holds the single table of commands that main dispatches from and that the usage texts list, in
 * this row order. principal and error_de_uso both match rows by exact name against argv, so each
 * name must be unique.
 */
#include "herramienta/ordenes.hpp"

namespace zelvar {

namespace {

// Una línea por orden.
constexpr Orden ORDENES[] = {
    {"info", orden_info, "FICHERO [--verificar]",
     "muestra la identidad y el sello de un fichero de tabla; con --verificar, si sus datos aún coinciden con el sello"},
    {"sellar", orden_sellar, "TABLA", "pone en la cabecera de la tabla el resumen de sus datos (así su huella los distingue)"},
    {"crear", orden_crear, "FICHERO --filas N --ancho A [--filas-por-trozo M] [--semilla S]",
     "crea un fichero de tabla de muestra con filas reproducibles"},
    {"pedir", orden_pedir, "DIRECCION ID... [--decodificar]",
     "trae filas por libzelvar (del agente, \"unix:RUTA\", o de un servidor, \"host:puerto\") y las muestra"},
    {"cache", orden_cache, "FICHERO|HUELLA [--dir D] [--formato texto|prometheus]",
     "muestra la cabecera y el uso de un fichero de caché compartida"},
};

}  // namespace

// A view over the static array, valid for the whole program.
std::span<const Orden> ordenes() { return ORDENES; }

}  // namespace zelvar
