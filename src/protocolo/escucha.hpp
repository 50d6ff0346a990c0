// Direcciones de escucha TCP: "host:puerto" o "[v6]:puerto".
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "comun/descriptor.hpp"

namespace zelvar {

// Una dirección de escucha separada en sus dos partes (sin corchetes).
struct DireccionEscucha {
    std::string host;
    std::string puerto;
};

// Separa `texto` por su último ':' y quita los corchetes de "[v6]". Nada si no hay ':', si el
// host queda vacío, si el puerto no es un número decimal de 0 a 65535 (puerto_valido) o si un
// host que empieza por '[' no acaba en ']'.
std::optional<DireccionEscucha> analizar_escucha(std::string_view texto);

// Un socket que escucha y la dirección real en que lo hace (con el puerto elegido si se pidió 0).
struct Escucha {
    Descriptor fd;
    std::string direccion;
};

// Resuelve `d` con getaddrinfo (AI_PASSIVE) y escucha, sin bloqueo y con una cola de `cola`
// conexiones, en la primera dirección resuelta que admite bind y listen. Lanza
// std::runtime_error "no se puede escuchar en <texto>: <razón>" si no resuelve o ninguna
// dirección sirve.
Escucha abrir_escucha(const DireccionEscucha& d, std::string_view texto, int cola = SOMAXCONN);

// "ip:puerto" para IPv4 e "[ip]:puerto" para IPv6; "?" para otras familias.
std::string texto_de_direccion(const sockaddr_storage& direccion);

}  // namespace zelvar
