// Funcionamiento degradado: qué hace una petición cuando su par no entrega las filas.
#pragma once

#include <cstdint>
#include <string>

#include "cliente/cliente.hpp"

namespace zelvar {

// Rama de fallo. Con `degradar` apagado llena de ceros todo `destino` (cuantas × ancho bytes) y
// devuelve false. Con él encendido pone ceros en las filas de `datos` que faltaban, cuenta el
// paso, avisa al empezar un tramo degradado o, pasados más de 60 s del último aviso, lo
// recuerda; devuelve true (la petición sigue y acaba con éxito).
bool rama_de_fallo(Cliente& c, std::uint64_t cuantas, std::uint8_t* destino) ZELVAR_REQUIERE(c.mutex);

// Fin de un tramo degradado tras un intercambio que sí entregó filas: avisa con los pasos y
// las filas que fueron con ceros, y pone los contadores a cero. Nada si no había tramo.
void fin_de_tramo(Cliente& c) ZELVAR_REQUIERE(c.mutex);

// Escribe en `c.avisos` la línea "<fecha hora> zelvar: <mensaje>", con los bytes de control del
// mensaje hechos visibles, y la vuelca.
void avisar(const Cliente& c, const std::string& mensaje) ZELVAR_REQUIERE(c.mutex);

}  // namespace zelvar
