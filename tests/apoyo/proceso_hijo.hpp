// Un programa de zelvar lanzado por una prueba como proceso hijo, con su salida en ficheros.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar::prueba {

class ProcesoHijo {
public:
    // Lanza `binario` con `argumentos` (sin el nombre del programa) y el entorno actual; la
    // salida estándar y la de errores van a ficheros de `directorio`. Lanza std::runtime_error
    // si no puede lanzarlo.
    ProcesoHijo(const std::string& binario, const std::vector<std::string>& argumentos,
                const std::string& directorio);
    // Si el proceso sigue vivo, lo mata (SIGKILL) y lo recoge: pase lo que pase en la prueba.
    ~ProcesoHijo();
    ProcesoHijo(const ProcesoHijo&) = delete;
    ProcesoHijo& operator=(const ProcesoHijo&) = delete;

    pid_t pid() const { return pid_; }
    // Envía la señal `numero`; lanza std::runtime_error si no se puede.
    void senal(int numero) const;

    // La primera línea de la salida estándar que contiene `texto`, esperando como mucho `plazo`.
    std::optional<std::string> esperar_linea(std::string_view texto,
                                             std::chrono::milliseconds plazo = std::chrono::seconds(10));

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

}  // namespace zelvar::prueba
