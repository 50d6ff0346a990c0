// Ayudas de la herramienta para leer la línea de órdenes y avisar de sus errores.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "comun/resultado_ordenes.hpp"

namespace zelvar {

// Escribe en la salida de errores "zelvar <orden>: <mensaje>" y la línea de uso de la orden;
// devuelve SALIDA_USO.
int error_de_uso(std::string_view orden, std::string_view mensaje);

// Escribe `texto` tal cual en `flujo` y lo vuelca; falso si no se pudo.
bool escribir_todo(std::FILE* flujo, std::string_view texto);

}  // namespace zelvar
