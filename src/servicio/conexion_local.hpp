// Atención de las conexiones locales del agente.
#pragma once

#include <memory>

#include "comun/descriptor.hpp"
#include "servicio/agente.hpp"
#include "servicio/reparto.hpp"

namespace zelvar {

// La conexión local `fd` para el reparto: cada vez que tiene bytes atiende sus peticiones una tras
// otra (INFO con `agente.info`, FILAS desde la caché y, lo que falte, por `conseguir_filas`,
// escribiéndolo en la caché) hasta que calla. Una cabecera a medias se guarda sin ocupar el hilo;
// una petición empezada se atiende entera. Si algo lanza (por ejemplo, sin memoria para la
// respuesta) registra "conexión local: error (<texto>); se cierra" y termina. Cuenta en
// `metricas.conexiones_abiertas` mientras vive.
std::unique_ptr<Atendible> conexion_local(Agente& agente, Descriptor fd);

// Atiende la conexión `fd` en el hilo que llama, esperando sus bytes, hasta que termina; el
// descriptor queda cerrado. Puede lanzar; el descriptor se cierra igualmente.
void atender_conexion(Agente& agente, int fd);

}  // namespace zelvar
