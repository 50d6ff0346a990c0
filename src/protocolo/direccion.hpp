// Forma de las direcciones de los pares ("unix:RUTA", "host:puerto", "[v6]:puerto"): lo que se
// comprueba antes de resolver nada.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvar {

// true si `puerto` es un número decimal de 0 a 65535: solo cifras ASCII, al menos una (sin signo,
// blancos, exponente ni nombre de servicio).
bool puerto_valido(std::string_view puerto);

// Nada si `d` tiene forma de dirección (una dirección Unix, de más de 4 bytes y que empieza por
// "unix:", siempre la tiene); si no, el texto del error: "dirección sin puerto: <d>"
// (TCP sin ':') o "puerto no válido (un número de 0 a 65535): <d>" (lo que sigue al último ':').
std::optional<std::string> error_de_direccion(std::string_view d);

}  // namespace zelvar
