// Mapeo compartido de un fichero de caché con dueño único (uso interno de la caché).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <utility>

namespace zelvar::interno {

// Región mapeada con dueño único: se quita al destruirse salvo que se entregue con `soltar`.
class Mapeo {
public:
    Mapeo() = default;
    Mapeo(void* direccion, std::uint64_t longitud) : direccion_(direccion), longitud_(longitud) {}
    Mapeo(Mapeo&& otro) noexcept
        : direccion_(std::exchange(otro.direccion_, nullptr)), longitud_(std::exchange(otro.longitud_, 0)) {}
    Mapeo& operator=(Mapeo&& otro) noexcept;
    Mapeo(const Mapeo&) = delete;
    Mapeo& operator=(const Mapeo&) = delete;
    ~Mapeo() { quitar(); }

    bool valido() const { return direccion_ != nullptr; }
    void* direccion() const { return direccion_; }
    std::uint64_t longitud() const { return longitud_; }
    // Entrega la región sin quitarla; el objeto queda vacío.
    void* soltar();
    // Quita la región si la hay.
    void quitar();

private:
    void* direccion_ = nullptr;
    std::uint64_t longitud_ = 0;
};

// Verdadero si el fichero de `estado` ya tiene respaldo en memoria para al menos 7/8 de su
// tamaño, y por tanto conviene adelantar sus páginas al mapearlo.
bool casi_todo_respaldado(const struct stat& estado);

// Mapea los `longitud` bytes de `fd`, compartido, de lectura y escritura; con `adelantar`
// rellena ya las tablas de páginas. Devuelve un Mapeo vacío si falla o si `longitud` es 0
// o no cabe en la memoria.
Mapeo mapear_fichero(int fd, std::uint64_t longitud, bool adelantar);

}  // namespace zelvar::interno
