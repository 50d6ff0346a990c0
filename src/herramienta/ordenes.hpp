// Órdenes de la herramienta `zelvar`: cada una en su fichero y con una línea en la tabla.
#pragma once

#include <span>

namespace zelvar {

// Una orden recibe argc/argv a partir de su propio nombre (argv[0] es "info", "crear", …)
// y devuelve el estado de salida: 0 bien, 1 fallo, 2 error en la línea de órdenes.
using FuncionOrden = int (*)(int argc, char** argv);

struct Orden {
    const char* nombre;
    FuncionOrden funcion;
    const char* argumentos;  // para el texto de uso, tras "zelvar <nombre> "
    const char* resumen;
};

// Todas las órdenes, en el orden en que las muestra el texto de uso.
std::span<const Orden> ordenes();

// zelvar info FICHERO [--verificar]: identidad y sello de un fichero de tabla.
int orden_info(int argc, char** argv);

// zelvar sellar TABLA: sella la tabla con el resumen de sus datos.
int orden_sellar(int argc, char** argv);

// zelvar crear FICHERO --filas N --ancho A [--filas-por-trozo M] [--semilla S]: tabla de muestra.
int orden_crear(int argc, char** argv);

// zelvar pedir DIRECCION ID... [--decodificar]: filas traídas por libzelvar, en hexadecimal o como números.
int orden_pedir(int argc, char** argv);

// zelvar cache FICHERO|HUELLA [--dir D]: cabecera y uso de un fichero de caché compartida.
int orden_cache(int argc, char** argv);

}  // namespace zelvar
