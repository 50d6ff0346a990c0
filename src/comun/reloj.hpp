// Reloj monótono sustituible: toda regla que depende del tiempo lo lee por aquí.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace zelvar {

// Instante del reloj monótono en nanosegundos desde un origen arbitrario.
using Instante = std::int64_t;

constexpr Instante ms(std::int64_t n) { return n * 1'000'000; }
constexpr Instante segundos(std::int64_t n) { return n * 1'000'000'000; }

// Lee el reloj monótono del sistema.
inline Instante ahora_monotono() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Fuente de tiempo de un objeto; las pruebas ponen la suya para avanzar sin dormir.
using Reloj = std::function<Instante()>;

}  // namespace zelvar
