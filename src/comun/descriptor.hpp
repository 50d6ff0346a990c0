// Descriptor de fichero con dueño único: se cierra al destruirse.
#pragma once

#include <unistd.h>

#include <utility>

namespace zelvar {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& otro) noexcept : fd_(std::exchange(otro.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& otro) noexcept {
        if (this != &otro) {
            cerrar();
            fd_ = std::exchange(otro.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { cerrar(); }

    // El número de descriptor, o -1 si no hay ninguno.
    int get() const { return fd_; }
    bool valido() const { return fd_ >= 0; }
    // Entrega el descriptor sin cerrarlo; el objeto queda vacío.
    int soltar() { return std::exchange(fd_, -1); }
    // Cierra el descriptor si lo hay (el resultado de close no cambia nada: el número queda libre).
    void cerrar() {
        if (fd_ >= 0) (void)::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

}  // namespace zelvar
