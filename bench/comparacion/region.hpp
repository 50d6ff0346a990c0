// Una región de memoria proyectada con dueño único: se quita al destruirse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvar::comparacion {

class Region {
public:
    Region() = default;
    Region(Region&& otra) noexcept;
    Region& operator=(Region&& otra) noexcept;
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region();

    // Proyecta los `longitud` primeros bytes de `fd`, compartidos y de solo lectura, con las
    // banderas de mmap `extra` añadidas (p. ej. MAP_POPULATE). `que` nombra el fichero en el error.
    // Falla con std::runtime_error.
    static Region proyectar(int fd, std::size_t longitud, int extra, const std::string& que);
    // Como `proyectar`, con el fichero `fd` entero (el tamaño que da fstat).
    static Region proyectar_entero(int fd, int extra, const std::string& que);

    std::uint8_t* datos() const { return static_cast<std::uint8_t*>(direccion_); }
    std::size_t longitud() const { return longitud_; }

private:
    Region(void* direccion, std::size_t longitud) : direccion_(direccion), longitud_(longitud) {}
    void quitar() noexcept;

    void* direccion_ = nullptr;
    std::size_t longitud_ = 0;
};

}  // namespace zelvar::comparacion
