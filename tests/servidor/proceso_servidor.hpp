// zelvar-servidor lanzado por una prueba como proceso hijo, con su salida en ficheros.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "apoyo/proceso_hijo.hpp"

namespace zelvar::prueba {

// Ruta del binario que se prueba.
const char* binario_servidor();

class ProcesoServidor : public ProcesoHijo {
public:
    // Lanza el servidor con `argumentos` (sin el nombre del programa); la salida estándar y la de
    // errores van a ficheros de `directorio`. Lanza std::runtime_error si no puede lanzarlo.
    ProcesoServidor(const std::vector<std::string>& argumentos, const std::string& directorio)
        : ProcesoHijo(binario_servidor(), argumentos, directorio) {}

    // El puerto de "127.0.0.1:N" en la línea de arranque; lanza si no llega.
    std::uint16_t puerto();
};

// Memoria residente máxima (VmHWM) del proceso, en bytes; 0 si no se puede leer.
std::uint64_t memoria_maxima(pid_t pid);

}  // namespace zelvar::prueba
