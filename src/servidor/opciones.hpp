// Línea de órdenes de zelvar-servidor.
#pragma once

#include <string>
#include <vector>

#include "comun/resultado_ordenes.hpp"

namespace zelvar {

// Lo que pide la línea de órdenes.
struct OpcionesServidor {
    std::string fichero;                 // ruta de la tabla (safetensors)
    std::vector<std::string> escuchas;   // direcciones "host:puerto" o "[v6]:puerto", en orden
    unsigned hilos = 0;                  // hilos recolectores; 0 = tantos como procesadores
    bool en_memoria = false;             // --en-memoria si: servir de una copia en memoria
    std::string metricas;                // --metricas host:puerto del punto HTTP; vacío: ninguno
};

// Lee `argv` (pares opción valor: --fichero, --escuchar, que puede repetirse, --hilos de 1 a
// 1024 y --en-memoria si|no). Da las opciones o, si la línea no vale (opción desconocida o sin
// valor, número, dirección o valor de --en-memoria no válidos, falta --fichero o todo
// --escuchar), el mensaje en español con su salto de línea y SALIDA_USO. No lanza salvo por
// falta de memoria.
ResultadoOrdenes<OpcionesServidor> leer_opciones(int argc, const char* const* argv);

}  // namespace zelvar
