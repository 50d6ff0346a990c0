// Hilos que reúnen filas de la tabla para el bucle de eventos, sin que este toque el disco.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <span>
#include <thread>
#include <vector>

#include "comun/descriptor.hpp"
#include "comun/mutex.hpp"
#include "servidor/fuente_filas.hpp"

namespace zelvar {

// Un trabajo para el recolector: copiar las filas `ids` a `destino` y, además, revisar sin
// copiar las filas `revisar`, todo sin pasar de `tamano` bytes del fichero. Quien la lanza no
// toca sus datos ni la destruye hasta recibirla de vuelta en `recoger`.
struct Tarea {
    std::span<const std::uint32_t> ids;
    std::uint8_t* destino = nullptr;
    std::span<const std::uint32_t> revisar;
    std::uint64_t tamano = 0;
    std::uint64_t dueno = 0;  // para quien la lanzó: a quién pertenece

    // El resultado conjunto; válido cuando la tarea vuelve en `recoger`.
    Lectura resultado() const;

    // La siguiente en la lista que da `recoger`.
    Tarea* siguiente = nullptr;

    // Interno del recolector.
    std::atomic<std::size_t> pendientes{0};
    std::atomic<std::uint8_t> marcas{0};
};

class Recolector {
public:
    // Arranca `hilos` hilos (al menos 1) que leen de `fuente`, que debe vivir más que él.
    Recolector(const FuenteFilas& fuente, unsigned hilos);
    // Termina las piezas ya encoladas, para los hilos y los une.
    ~Recolector();
    Recolector(const Recolector&) = delete;
    Recolector& operator=(const Recolector&) = delete;

    // Descriptor que se vuelve legible cuando hay tareas terminadas por recoger.
    int aviso() const { return aviso_.get(); }

    // Reparte `tarea` en piezas y las encola. Lanza std::bad_alloc si no hay memoria (entonces
    // la tarea no queda lanzada).
    void lanzar(Tarea& tarea);

    // Las tareas terminadas desde la última llamada, enlazadas por `siguiente` (nullptr si no
    // hay ninguna), en cualquier orden.
    Tarea* recoger();

private:
    struct Pieza {
        Tarea* tarea;
        std::size_t desde;
        std::size_t hasta;
        bool revisar;
    };

    void trabajar() ZELVAR_EXCLUYE(cerrojo_);
    void hacer(const Pieza& p) ZELVAR_EXCLUYE(cerrojo_terminadas_);
    void encolar(Tarea& t, std::size_t cuenta, std::size_t por_pieza, bool revisar)
        ZELVAR_REQUIERE(cerrojo_);
    void terminar(Tarea& t) ZELVAR_EXCLUYE(cerrojo_terminadas_);

    const FuenteFilas& fuente_;
    std::size_t filas_minimas_;
    Descriptor aviso_;

    Mutex cerrojo_;
    std::condition_variable hay_trabajo_;  // espera con `cerrojo_`
    std::deque<Pieza> cola_ ZELVAR_GUARDADO_POR(cerrojo_);
    bool parar_ ZELVAR_GUARDADO_POR(cerrojo_) = false;

    Mutex cerrojo_terminadas_;
    Tarea* terminadas_ ZELVAR_GUARDADO_POR(cerrojo_terminadas_) = nullptr;

    std::vector<std::jthread> hilos_;
};

}  // namespace zelvar
