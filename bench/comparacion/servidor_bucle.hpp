// El otro extremo del límite del bucle local: contesta cada petición de tamaño fijo con una
// respuesta de tamaño fijo, sin mirar nada.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comparacion/proceso.hpp"

namespace zelvar::comparacion {

struct ServidorBucle {
    ProcesoHijo proceso;  // se mata al destruirse
    std::uint16_t puerto = 0;
};

// Escucha en 127.0.0.1 (puerto libre) en un proceso hijo, un hilo por conexión: lee
// `bytes_peticion` y manda `bytes_respuesta`, una y otra vez. Quien llama no debe tener hilos.
// Falla con std::runtime_error si no puede escuchar.
ServidorBucle lanzar_servidor_bucle(std::size_t bytes_peticion, std::size_t bytes_respuesta);

// Conecta por TCP con 127.0.0.1:`puerto` sin retraso de Nagle. Falla con std::runtime_error.
Descriptor conectar_bucle(std::uint16_t puerto);

}  // namespace zelvar::comparacion
