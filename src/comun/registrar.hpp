// Líneas de registro del agente: "AAAA-MM-DD HH:MM:SS mensaje", volcadas al instante.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "comun/formatear.hpp"

namespace zelvar {

// Marca de tiempo local con el patrón "%F %T".
std::string marca_de_tiempo();

// Escribe en `destino` una línea con la marca de tiempo, un blanco y el mensaje ya rendido y
// pasado por `visible` (ningún byte de control lo parte ni llega al terminal), en una sola
// llamada, y vuelca el flujo. Nunca falla ni lanza.
void escribir_linea(std::FILE* destino, std::string_view mensaje) noexcept;

// Escribe la línea de mensaje perdido (la marca de tiempo y el aviso) y vuelca el flujo.
void escribir_linea_perdida(std::FILE* destino) noexcept;

// Como `registrar`, pero hacia `destino`. Si el mensaje no se puede construir (sin memoria),
// escribe la marca de tiempo seguida de " (mensaje perdido: sin memoria)".
template <typename... A>
void registrar_en(std::FILE* destino, std::string_view plantilla, const A&... argumentos) noexcept {
    try {
        escribir_linea(destino, formatear(plantilla, argumentos...));
    } catch (...) {
        escribir_linea_perdida(destino);
    }
}

// Registra en la salida estándar una línea con la plantilla rendida por `formatear`.
// Puede llamarse desde cualquier hilo; nunca falla ni lanza.
template <typename... A>
void registrar(std::string_view plantilla, const A&... argumentos) noexcept {
    registrar_en(stdout, plantilla, argumentos...);
}

}  // namespace zelvar
