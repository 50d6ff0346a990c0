// Memoria que todas las conexiones del agente juntas pueden retener antes de contestar.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>

#include "comun/mutex.hpp"

namespace zelvar {

// Un contador de bytes compartido por todos los hilos de conexión, con un tope.
class Presupuesto {
public:
    explicit Presupuesto(std::size_t total) : total_(total) {}
    Presupuesto(const Presupuesto&) = delete;
    Presupuesto& operator=(const Presupuesto&) = delete;

    // Toma `n` bytes; si no caben, espera como mucho `espera` a que otro devuelva. Un pedido
    // mayor que el tope solo cabe cuando no hay nada tomado. Devuelve si los tomó.
    bool tomar(std::size_t n, std::chrono::milliseconds espera);
    // Devuelve `n` bytes tomados antes y despierta a quien espere.
    void devolver(std::size_t n) noexcept;

    std::size_t total() const { return total_; }
    std::size_t tomado() const;

private:
    const std::size_t total_;
    mutable Mutex cerrojo_;
    std::condition_variable hay_sitio_;  // espera con `cerrojo_`
    std::size_t tomado_ ZELVAR_GUARDADO_POR(cerrojo_) = 0;
};

// Lo que una conexión tiene tomado de un Presupuesto; lo devuelve al destruirse. Los primeros
// `libre` bytes de cada conexión no cuentan: una petición pequeña nunca espera.
class Reserva {
public:
    Reserva(Presupuesto& p, std::size_t libre) : p_(p), libre_(libre) {}
    ~Reserva() { p_.devolver(tomado_); }
    Reserva(const Reserva&) = delete;
    Reserva& operator=(const Reserva&) = delete;

    // Deja la reserva en lo que pide retener `bytes` en total: devuelve lo que sobra o toma lo
    // que falta, esperando como mucho `espera`. Devuelve si la reserva cubre `bytes`.
    bool cubrir(std::size_t bytes, std::chrono::milliseconds espera);

private:
    Presupuesto& p_;
    const std::size_t libre_;
    std::size_t tomado_ = 0;
};

}  // namespace zelvar
