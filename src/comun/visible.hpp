// Texto de fuera (nombres de una cabecera, rutas, direcciones, textos de un par) hecho visible
// para un mensaje o una línea de registro.
#pragma once

#include <string>
#include <string_view>

namespace zelvar {

// Devuelve `texto` con cada byte de control escrito de forma visible: "\n", "\r", "\t" y "\xHH"
// para los demás bytes por debajo de 0x20, para 0x7f y para cada byte que no forme UTF-8 válido;
// los controles C1 (U+0080 a U+009F) salen como "\u0080" … "\u009f". El UTF-8 válido restante y la
// barra inversa pasan tal cual, así que aplicarla dos veces da lo mismo que una. Solo falla por
// falta de memoria.
std::string visible(std::string_view texto);

}  // namespace zelvar
