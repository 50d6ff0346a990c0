// Análisis de los argumentos de cada orden de la herramienta, sin efectos: lo que pide la
// línea de órdenes, o el mensaje de error para el texto de uso.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar {

// Entero decimal sin signo: solo cifras, al menos una, sin desbordar 64 bits; si no, nada.
std::optional<std::uint64_t> leer_entero(std::string_view texto);

// zelvar crear FICHERO --filas N --ancho A [--filas-por-trozo M] [--semilla S]; las opciones
// admiten también la forma --opcion=valor y no se repiten.
struct PedidoCrear {
    std::optional<std::string> ruta;
    std::optional<std::uint64_t> filas, ancho, filas_por_trozo, semilla;
};

// Lee argv (argv[0] es "crear") en `p`; devuelve el mensaje de error, o "" si todo está bien
// (entonces hay ruta no vacía, filas de 1 en adelante y ancho de 1 a 1048576).
std::string analizar_crear(int argc, const char* const* argv, PedidoCrear& p);

// zelvar pedir DIRECCION ID... [--decodificar].
struct PedidoPedir {
    std::string direccion;
    std::vector<std::int64_t> ids;  // cada uno de 0 a INT64_MAX
    bool decodificar = false;
};

// Lee argv (argv[0] es "pedir") en `p`; devuelve el mensaje de error, o "" si todo está bien
// (entonces hay dirección y al menos un id).
std::string analizar_pedir(int argc, const char* const* argv, PedidoPedir& p);

// zelvar cache FICHERO|HUELLA [--dir D].
struct PedidoCache {
    std::string objetivo;                // el fichero o la huella, tal cual
    std::string dir;                     // --dir; vacío si no se dio
    std::optional<std::uint64_t> huella; // si `objetivo` son 16 cifras hexadecimales en minúscula
    bool prometheus = false;             // --formato prometheus (por omisión, texto)
};

// Lee argv (argv[0] es "cache") en `p`; devuelve el mensaje de error, o "" si todo está bien
// (entonces hay objetivo, y --dir solo acompaña a una huella).
std::string analizar_cache(int argc, const char* const* argv, PedidoCache& p);

}  // namespace zelvar
