// Socket local del agente y su bucle de aceptación.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "comun/descriptor.hpp"
#include "servicio/reparto.hpp"

namespace zelvar {

// Crea el socket Unix en `ruta` (el directorio de un nivel si falta, quitando un fichero viejo),
// escucha con cola de 64, le da modo 0660 y registra "agente listo en <ruta>". Lanza
// std::runtime_error si la ruta pasa de 107 bytes o no se puede escuchar.
Descriptor abrir_socket_local(const std::string& ruta);

// Crea la conexión que atiende el descriptor recién aceptado (que pasa a ser suyo).
using CrearConexion = std::function<std::unique_ptr<Atendible>(Descriptor)>;

// Acepta conexiones para siempre y entrega cada una, creada con `crear`, a `reparto`. Si crearla
// o entregarla falla, la cierra, lo registra y sigue a los 100 ms. Reintenta a los 100 ms las
// faltas pasajeras de recursos; con tantas conexiones abiertas como el límite de descriptores
// menos una reserva de 32, deja de aceptar como ante EMFILE. Lanza ante cualquier otro error.
void bucle_de_aceptacion(int escucha, Reparto& reparto, const CrearConexion& crear);

}  // namespace zelvar
