// Lecturas de un fichero proyectado que sobreviven a que el fichero encoja.
#pragma once

#include <cstddef>

namespace zelvar {

// Ejecuta `copia(contexto)` en este hilo vigilando la zona [inicio, inicio + largo): si leerla
// provoca SIGBUS (el fichero proyectado encogió después de proyectarlo), `copia` se abandona
// en ese punto y el resultado es false; si no, true. `copia` no debe crear objetos con
// destructor, tomar cerrojos ni reservar memoria, porque puede no terminar. Un SIGBUS fuera de
// la zona o fuera de una copia vigilada sigue su curso normal (termina el proceso).
bool copiar_con_guarda(const void* inicio, std::size_t largo, void (*copia)(void*),
                       void* contexto) noexcept;

}  // namespace zelvar
