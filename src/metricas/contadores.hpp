// Contadores, indicadores e histogramas de un módulo: atómicos relajados que la ruta de filas
// actualiza sin cerrojos y que el hilo de las métricas lee cuando lo rasgan.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelvar {

// Contador monótono durante la vida del proceso.
class Contador {
public:
    // Suma `n` (relajado: no ordena nada más).
    void sumar(std::uint64_t n = 1) { valor_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t leer() const { return valor_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> valor_{0};
};

// Valor que sube y baja (conexiones abiertas, modo disco...).
class Indicador {
public:
    void fijar(std::int64_t v) { valor_.store(v, std::memory_order_relaxed); }
    void sumar(std::int64_t n) { valor_.fetch_add(n, std::memory_order_relaxed); }
    std::int64_t leer() const { return valor_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> valor_{0};
};

// Límites superiores (incluidos) de los cubos de latencia, en segundos, de 50 µs a 10 s; el
// cubo +Inf va aparte.
inline constexpr std::array<double, 17> LIMITES_LATENCIA = {
    0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
    0.05,    0.1,    0.25,    0.5,    1.0,   2.5,    5.0,   10.0};

// Histograma de duraciones con los cubos fijos de LIMITES_LATENCIA. Cada observación suma uno
// a su cubo (no acumulado) y sus nanosegundos a la suma; la cuenta es la suma de los cubos, así
// que una lectura durante observaciones nunca da una cuenta menor que un cubo acumulado.
class Histograma {
public:
    static constexpr std::size_t CUBOS = LIMITES_LATENCIA.size() + 1;  // el último es +Inf

    // Anota una duración de `nanos` nanosegundos (negativas cuentan como 0).
    void observar(std::int64_t nanos) {
        const std::uint64_t n = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
        cubos_[cubo_de(n)].fetch_add(1, std::memory_order_relaxed);
        suma_nanos_.fetch_add(n, std::memory_order_relaxed);
    }

    // Observaciones del cubo `i` (no acumuladas); i < CUBOS.
    std::uint64_t cubo(std::size_t i) const { return cubos_[i].load(std::memory_order_relaxed); }
    // Suma de todas las duraciones observadas, en nanosegundos.
    std::uint64_t suma_nanos() const { return suma_nanos_.load(std::memory_order_relaxed); }

    // Índice del cubo de una duración: el primero cuyo límite no es menor que ella.
    static std::size_t cubo_de(std::uint64_t nanos) {
        std::size_t i = 0;
        while (i < LIMITES_NANOS.size() && nanos > LIMITES_NANOS[i]) ++i;
        return i;
    }

private:
    static constexpr std::array<std::uint64_t, LIMITES_LATENCIA.size()> LIMITES_NANOS = [] {
        std::array<std::uint64_t, LIMITES_LATENCIA.size()> l{};
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] = static_cast<std::uint64_t>(LIMITES_LATENCIA[i] * 1e9 + 0.5);
        }
        return l;
    }();

    std::array<std::atomic<std::uint64_t>, CUBOS> cubos_{};
    std::atomic<std::uint64_t> suma_nanos_{0};
};

}  // namespace zelvar
