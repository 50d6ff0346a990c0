// fork() en un proceso con Clientes: la generación del proceso y los mutex que fork() respeta.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zelvar {

namespace detalle {
extern std::atomic<std::uint64_t> generacion_proceso;
}

// Generación del proceso: 0 en el proceso original; el hijo de cada fork() tiene la de su padre
// más uno. Una lectura atómica, sin llamada al sistema.
inline std::uint64_t generacion_del_proceso() noexcept {
    return detalle::generacion_proceso.load(std::memory_order_relaxed);
}

// Mientras vive, `mutex` queda inscrito para fork(): el manejador de preparación lo toma (fork()
// espera a que lo suelte quien lo tenga) y los del padre y del hijo lo sueltan, así que el hijo
// lo hereda siempre libre y con el objeto que protege en un estado completo. Inscribirse la
// primera vez instala los manejadores (pthread_atfork); lanza std::system_error si no se puede.
// Ningún hilo debe llamar a fork() mientras tiene tomado un mutex inscrito: se bloquearía.
class InscripcionFork {
public:
    explicit InscripcionFork(std::mutex& mutex);
    ~InscripcionFork();
    InscripcionFork(const InscripcionFork&) = delete;
    InscripcionFork& operator=(const InscripcionFork&) = delete;

private:
    std::mutex* mutex_;
};

}  // namespace zelvar
