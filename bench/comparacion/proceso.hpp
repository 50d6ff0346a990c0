// Procesos hijos de la comparación y las tuberías con que se hablan.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "comun/descriptor.hpp"

namespace zelvar::comparacion {

// Un proceso hijo propio. Muere con SIGKILL si muere quien lo creó, y al destruirse el objeto
// se mata (SIGKILL) y se recoge si sigue vivo. Se mueve, no se copia.
class ProcesoHijo {
public:
    ProcesoHijo() = default;
    ProcesoHijo(ProcesoHijo&& otro) noexcept;
    ProcesoHijo& operator=(ProcesoHijo&& otro) noexcept;
    ProcesoHijo(const ProcesoHijo&) = delete;
    ProcesoHijo& operator=(const ProcesoHijo&) = delete;
    ~ProcesoHijo();

    // Crea el hijo con fork y corre en él `cuerpo`; el hijo sale con _exit del valor devuelto, o
    // con 1 tras escribir el motivo en la salida de error si `cuerpo` lanza. Quien llama no debe
    // tener hilos. Falla con std::runtime_error si fork falla.
    static ProcesoHijo lanzar(const std::function<int()>& cuerpo);

    // Ejecuta el programa argv[0] con argv, el entorno actual más `entorno` ("NOMBRE=valor") y la
    // salida estándar y de error en `salida`. Quien llama no debe tener hilos. Falla con
    // std::runtime_error si fork falla; si el programa no se puede ejecutar, el hijo sale con 127.
    static ProcesoHijo ejecutar(const std::vector<std::string>& argv, const std::vector<std::string>& entorno,
                                int salida);

    // Espera a que termine: su estado de salida, 128 + la señal que lo mató, o -1 si no había hijo.
    int esperar();
    // Lo mata con SIGKILL y lo recoge, si había hijo.
    void matar() noexcept;

private:
    explicit ProcesoHijo(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};

// Los dos extremos de una tubería, cerrados al ejecutar otro programa.
struct Tuberia {
    Descriptor lectura;
    Descriptor escritura;
};
// Falla con std::runtime_error si el sistema no da la tubería.
Tuberia crear_tuberia();

// Escribe los `n` bytes enteros (reintenta las escrituras cortas e interrumpidas).
// Devuelve false si el descriptor falla o el otro extremo está cerrado.
bool enviar_todo(int fd, const void* datos, std::size_t n);
// Lee exactamente `n` bytes. Devuelve false si llega el final antes o el descriptor falla.
bool recibir_todo(int fd, void* datos, std::size_t n);

}  // namespace zelvar::comparacion
