#include "herramienta/ordenes.hpp"

namespace zelvar {

namespace {

// Una línea por orden.
constexpr Orden ORDENES[] = {
    {"info", orden_info, "FICHERO", "muestra la identidad de un fichero de tabla"},
    {"crear", orden_crear, "FICHERO --filas N --ancho A [--filas-por-trozo M] [--semilla S]",
     "crea un fichero de tabla de muestra con filas reproducibles"},
};

}  // namespace

std::span<const Orden> ordenes() { return ORDENES; }

}  // namespace zelvar
