// zelvar-servidor lanzado por una prueba como proceso hijo, con su salida en ficheros.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar::prueba {

// Ruta del binario que se prueba.
const char* binario_servidor();

class ProcesoServidor {
public:
    // Lanza el binario con `argumentos` (sin el nombre del programa); la salida estándar y la de
    // errores van a ficheros de `directorio`. Lanza std::runtime_error si no puede lanzarlo.
    ProcesoServidor(const std::vector<std::string>& argumentos, const std::string& directorio);
    // Si el proceso sigue vivo, lo mata (SIGKILL) y lo recoge: pase lo que pase en la prueba.
    ~ProcesoServidor();
    ProcesoServidor(const ProcesoServidor&) = delete;
    ProcesoServidor& operator=(const ProcesoServidor&) = delete;

    pid_t pid() const { return pid_; }
    void senal(int numero) const;

    // La primera línea de la salida estándar que contiene `texto`, esperando como mucho `plazo`.
    std::optional<std::string> esperar_linea(std::string_view texto,
                                             std::chrono::milliseconds plazo = std::chrono::seconds(10));
    // El puerto de "127.0.0.1:N" en la línea de arranque; lanza si no llega.
    std::uint16_t puerto();

    // Estado de salida cuando termina (128 + señal si lo mató una señal); nada si no termina a tiempo.
    std::optional<int> esperar_fin(std::chrono::milliseconds plazo = std::chrono::seconds(10));

    std::string salida() const;
    std::string errores() const;

private:
    pid_t pid_ = -1;
    bool recogido_ = false;
    std::string ruta_salida_;
    std::string ruta_errores_;
};

// Memoria residente máxima (VmHWM) del proceso, en bytes; 0 si no se puede leer.
std::uint64_t memoria_maxima(pid_t pid);

}  // namespace zelvar::prueba
