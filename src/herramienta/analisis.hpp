// Análisis de los argumentos de cada orden de la herramienta, sin efectos: lo que pide la
// línea de órdenes, o el mensaje de error (sin "zelvar <orden>: " ni salto de línea) que
// error_de_uso escribe con el texto de uso.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/resultado_ordenes.hpp"

namespace zelvar {

// zelvar crear FICHERO --filas N --ancho A [--filas-por-trozo M] [--semilla S]; las opciones
// admiten también la forma --opcion=valor y no se repiten.
struct PedidoCrear {
    std::optional<std::string> ruta;
    std::optional<std::uint64_t> filas, ancho, filas_por_trozo, semilla;
};

// Lee argv (argv[0] es "crear"): el pedido, con ruta no vacía, filas de 1 en adelante y ancho de
// 1 a 1048576, o el mensaje de error.
ResultadoOrdenes<PedidoCrear> analizar_crear(int argc, const char* const* argv);

// zelvar pedir DIRECCION ID... [--decodificar].
struct PedidoPedir {
    std::string direccion;
    std::vector<std::int64_t> ids;  // cada uno de 0 a INT64_MAX
    bool decodificar = false;
};

// Lee argv (argv[0] es "pedir"): el pedido, con dirección y al menos un id, o el mensaje de error.
ResultadoOrdenes<PedidoPedir> analizar_pedir(int argc, const char* const* argv);

// zelvar cache FICHERO|HUELLA [--dir D].
struct PedidoCache {
    std::string objetivo;                // el fichero o la huella, tal cual
    std::string dir;                     // --dir; vacío si no se dio
    std::optional<std::uint64_t> huella; // si `objetivo` son 16 cifras hexadecimales en minúscula
    bool prometheus = false;             // --formato prometheus (por omisión, texto)
};

// Lee argv (argv[0] es "cache"): el pedido, con objetivo y --dir solo junto a una huella, o el
// mensaje de error.
ResultadoOrdenes<PedidoCache> analizar_cache(int argc, const char* const* argv);

}  // namespace zelvar
