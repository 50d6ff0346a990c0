// Proyección en memoria, de solo lectura, de los primeros bytes de un fichero abierto.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvar {

class Proyeccion {
public:
    Proyeccion() = default;
    // Proyecta (compartida, solo lectura) los `largo` primeros bytes de `fd`, con aviso de acceso
    // al azar (sin lectura anticipada). `largo` puede pasar del final actual del fichero. Lanza
    // std::runtime_error "no se puede proyectar <ruta>: <razón>" si falla.
    Proyeccion(int fd, std::size_t largo, const char* ruta);
    Proyeccion(Proyeccion&& otra) noexcept;
    Proyeccion& operator=(Proyeccion&& otra) noexcept;
    Proyeccion(const Proyeccion&) = delete;
    Proyeccion& operator=(const Proyeccion&) = delete;
    ~Proyeccion();

    const std::uint8_t* datos() const { return datos_; }
    std::size_t largo() const { return largo_; }

private:
    void liberar() noexcept;

    const std::uint8_t* datos_ = nullptr;
    std::size_t largo_ = 0;
};

}  // namespace zelvar
