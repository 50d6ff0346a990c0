// Mutex anotado para el análisis de hilos de clang y su guarda con ámbito.
#pragma once

#include <mutex>

#include "comun/anotaciones_hilos.hpp"

namespace zelvar {

// Un std::mutex que el análisis de hilos reconoce como capacidad (el de la biblioteca estándar
// no lo es). Mismo contrato que std::mutex; no se copia ni se mueve.
class ZELVAR_CAPACIDAD("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Lo toma; bloquea mientras lo tenga otro hilo.
    void lock() ZELVAR_TOMA() { nativo_.lock(); }
    // Lo suelta; quien llama lo tiene tomado.
    void unlock() ZELVAR_SUELTA() { nativo_.unlock(); }
    // Lo toma si está libre; true si lo tomó.
    bool try_lock() ZELVAR_INTENTA_TOMAR(true) { return nativo_.try_lock(); }

    // Para el análisis: desde aquí se trata como tomado, sin tomarlo. Solo donde ningún otro
    // hilo puede llegar al objeto que guarda (aún no compartido o ya no compartido).
    void sin_competencia() const ZELVAR_AFIRMA(this) {}

    // El std::mutex de dentro, para quien necesita el tipo estándar (inscribirlo para fork()).
    // Quien lo toma por aquí queda fuera del análisis.
    std::mutex& nativo() { return nativo_; }

private:
    std::mutex nativo_;
};

// Guarda con ámbito: toma el Mutex al construirse y lo suelta al destruirse. Con `bloqueo()`
// una variable de condición puede esperar sobre él (lo suelta mientras duerme y lo vuelve a tomar
// antes de volver, así que para el análisis sigue tomado).
class ZELVAR_CON_AMBITO Cerrojo {
public:
    explicit Cerrojo(Mutex& m) ZELVAR_TOMA(m) : bloqueo_(m.nativo()) {}
    ~Cerrojo() ZELVAR_SUELTA() = default;
    Cerrojo(const Cerrojo&) = delete;
    Cerrojo& operator=(const Cerrojo&) = delete;

    // Lo suelta antes de acabar el ámbito; después la guarda ya no lo toca.
    void soltar() ZELVAR_SUELTA() { bloqueo_.unlock(); }

    // El bloqueo estándar que toman std::condition_variable y std::condition_variable_any para
    // esperar. Solo para eso: soltarlo por aquí escapa al análisis (para eso está `soltar`).
    std::unique_lock<std::mutex>& bloqueo() { return bloqueo_; }

private:
    std::unique_lock<std::mutex> bloqueo_;
};

}  // namespace zelvar
