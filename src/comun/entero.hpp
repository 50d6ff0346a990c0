// Bucles que mueven un bloque entero de bytes por un descriptor: recibir, enviar, leer en una
// posición o escribir, repitiendo mientras la llamada mueva menos de lo pedido.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace zelvar {

// Qué hace el bucle con una llamada interrumpida por una señal (EINTR): repetirla, o acabar como
// con cualquier otro error.
enum class Interrupcion { reintentar, acabar };

// Lo que movió un bucle: `hecho` bytes de los pedidos. Si son menos, `error` es el errno de la
// llamada que falló, o 0 si la llamada devolvió 0 (el otro lado cerró, o el fichero acaba ahí).
struct Movido {
    std::size_t hecho = 0;
    int error = 0;
    bool entero = false;  // se movieron todos los bytes pedidos
};

// Tope de bytes por llamada que no limita nada.
inline constexpr std::size_t SIN_TOPE = std::numeric_limits<std::size_t>::max();

// Recibe `n` bytes de un socket con recv(…, 0).
Movido recibir_entero(int fd, void* destino, std::size_t n, Interrupcion interrupcion);

// Envía `n` bytes a un socket con send(…, MSG_NOSIGNAL): un par que se fue da EPIPE, no SIGPIPE.
Movido enviar_entero(int fd, const void* datos, std::size_t n, Interrupcion interrupcion);

// Lee `n` bytes con read (de un tubo, un socket o la posición actual de un fichero).
Movido leer_entero(int fd, void* destino, std::size_t n, Interrupcion interrupcion);

// Lee `n` bytes de un fichero a partir de `posicion` con pread, como mucho `tope` por llamada;
// una interrupción siempre se repite.
Movido leer_entero_en(int fd, void* destino, std::size_t n, std::uint64_t posicion, std::size_t tope = SIN_TOPE);

// Escribe `n` bytes con write, como mucho `tope` por llamada.
Movido escribir_entero(int fd, const void* datos, std::size_t n, Interrupcion interrupcion,
                       std::size_t tope = SIN_TOPE);

}  // namespace zelvar
