// Peticiones en el orden de un flujo de CUDA: el registro encolado y su función de host.
#pragma once

#include <cstdint>

#include "cliente/cliente.hpp"
#include "comun/mutex.hpp"

namespace zelvar {

// Registro de una petición encolada; lo posee el trabajo encolado desde que el driver lo acepta.
struct PedidoFlujo {
    Cliente* cliente = nullptr;
    const std::int64_t* ids = nullptr;
    std::uint64_t cuantas = 0;
    std::int64_t desde = 0;
    std::int64_t hasta = 0;
    std::uint8_t* destino = nullptr;
    bool conservar = false;  // cierto: no se libera nunca (el driver puede repetirlo)
};

// El cerrojo del registro de errores de las peticiones en flujo del proceso (para las pruebas).
Mutex& cerrojo_del_registro_de_errores();

// Forma de cuLaunchHostFunc en "libcuda.so.1": flujo, función de host y su dato; 0 es éxito.
using LanzarFuncionHost = int (*)(void* flujo, void (*funcion)(void*), void* datos);

// La entrada del driver, buscada una sola vez por proceso (primero entre las bibliotecas ya
// cargadas, luego cargándola); nulo si no está.
LanzarFuncionHost entrada_del_driver();

// Función de host: hace la petición del registro `datos` y anota su fallo en el registro de
// errores del proceso (y en la salida de error). Libera el registro salvo que se conserve.
// Nunca deja escapar nada.
void ejecutar_pedido(void* datos) noexcept;

}  // namespace zelvar
