// Lectura de la cabecera de una petición HTTP/1.x, sin copias ni asignaciones.
#pragma once

#include <string_view>

namespace zelvar {

struct PeticionHttp {
    enum class Estado { incompleta, mala, completa };
    Estado estado = Estado::incompleta;
    std::string_view metodo;  // en `completa`: apunta dentro del texto analizado
    std::string_view ruta;    // sin la consulta ("?..."); en `completa`
};

// Examina lo recibido hasta ahora. `completa` cuando ha llegado la línea vacía que cierra la
// cabecera y la línea de petición es "MÉTODO RUTA HTTP/1.x" con la ruta empezando por '/';
// `mala` en cuanto la primera línea ya no puede serlo (o un byte de control fuera de los saltos
// de línea y el tabulador); si no, `incompleta`.
PeticionHttp analizar_peticion_http(std::string_view recibido);

}  // namespace zelvar
