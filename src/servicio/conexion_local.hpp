// Atención de una conexión local del agente.
#pragma once

#include "servicio/agente.hpp"

namespace zelvar {

// Atiende las peticiones de la conexión `fd` una tras otra: INFO con `agente.info`, FILAS desde
// la caché y, lo que falte, por `conseguir_filas`, escribiéndolo en la caché. Vuelve cuando la
// conexión termina, con el descriptor cerrado. Puede lanzar (por ejemplo, sin memoria para la
// respuesta); el descriptor se cierra igualmente.
void atender_conexion(Agente& agente, int fd);

// Cuerpo del hilo de una conexión: atender_conexion y, si lanza, registra
// "conexión local: error (<texto>); se cierra".
void hilo_de_conexion(Agente& agente, int fd) noexcept;

}  // namespace zelvar
