// Sello de una tabla: el resumen SHA-256 de su región de datos, guardado en el "__metadata__"
// de la cabecera. Como la huella es la de la cabecera, una tabla sellada cuyos datos cambian
// cambia también de huella, y dos tablas de la misma forma con datos distintos no se confunden.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tabla/tabla.hpp"

namespace zelvar {

// Recibe de vez en cuando (bytes hechos, bytes totales) durante un trabajo largo.
using AvisoProgreso = std::function<void(std::uint64_t, std::uint64_t)>;

// Línea que registran el servidor y el agente al arrancar con una tabla sin sello.
std::string aviso_sin_sello(const std::string& ruta);

// Sello ("sha256:" y 64 cifras hexadecimales) de la región de datos de la tabla `t` abierta en
// `fd`: del byte t.inicio_datos al final del fichero, leída en flujo con memoria constante.
// Lanza std::runtime_error "no se puede leer <ruta>: <razón>" o, si el fichero cambió mientras se
// leía, "<ruta> cambió mientras se leía".
std::string sello_de_datos(int fd, const Tabla& t, const std::string& ruta, const AvisoProgreso& progreso = {});

// La cabecera `cabecera` con `sello` como valor de "zelvar.sello" en su "__metadata__" (que se
// crea si no hay), en JSON compacto y con blancos al final hasta un múltiplo de 8 bytes. Lanza
// std::runtime_error si la cabecera no es un objeto JSON, si su "__metadata__" no es un objeto o
// si pasa de 64 MiB.
std::string cabecera_con_sello(const std::string& cabecera, const std::string& sello);

struct ResultadoSellado {
    std::string sello;
    std::uint64_t huella_antes = 0;
    std::uint64_t huella_despues = 0;
    bool reescrita = false;  // false si ya tenía exactamente esta cabecera sellada
};

// Sella la tabla de `ruta`: la valida (leer_tabla: falla con sus mensajes si no es una tabla),
// resume sus datos y escribe en la misma carpeta un fichero nuevo con la cabecera sellada y los
// mismos datos, con el modo del original, que se renombra a `ruta` al terminar (quien tenga el
// viejo abierto lo sigue viendo entero). Si la tabla ya tenía esa misma cabecera sellada no se
// toca. Lanza std::runtime_error; con un fallo `ruta` queda como estaba.
ResultadoSellado sellar_tabla(const std::string& ruta, const AvisoProgreso& progreso = {});

}  // namespace zelvar
