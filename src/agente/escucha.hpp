// Socket local del agente y su bucle de aceptación.
#pragma once

#include <functional>
#include <string>

#include "comun/descriptor.hpp"
#include "servicio/agente.hpp"

namespace zelvar {

// Crea el socket Unix en `ruta` (el directorio de un nivel si falta, quitando un fichero viejo),
// escucha con cola de 64, le da modo 0660 y registra "agente listo en <ruta>". Lanza
// std::runtime_error si la ruta pasa de 107 bytes o no se puede escuchar.
Descriptor abrir_socket_local(const std::string& ruta);

// Acepta conexiones para siempre, cada una en un hilo suelto que ejecuta `atender(fd)`, que debe
// cerrar fd y no lanzar. Reintenta a los 100 ms las faltas pasajeras de recursos; con tantas
// conexiones abiertas como el límite de descriptores menos una reserva de 32, deja de aceptar
// como ante EMFILE. Lanza ante cualquier otro error.
void bucle_de_aceptacion(int escucha, const std::function<void(int)>& atender);

}  // namespace zelvar
