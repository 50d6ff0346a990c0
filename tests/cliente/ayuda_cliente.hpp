// Ayudas comunes de las pruebas del cliente: reloj manual, captura de avisos y clientes a mano.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cliente/cliente.hpp"
#include "cliente/conexion.hpp"

namespace zelvar::prueba {

// Reloj que solo avanza cuando la prueba lo dice.
struct RelojManual {
    Instante t = segundos(1000);
    Reloj reloj() {
        return [this] { return t; };
    }
    void avanzar(Instante d) { t += d; }
};

// Flujo temporal donde un Cliente escribe sus avisos.
class Avisos {
public:
    Avisos() : f_(std::tmpfile()) {}
    ~Avisos() {
        if (f_) std::fclose(f_);
    }
    std::FILE* flujo() { return f_; }
    // Todo lo escrito hasta ahora, y lo deja vacío (el mismo flujo, que el Cliente sigue usando).
    std::string leer() {
        std::fflush(f_);
        std::rewind(f_);
        std::string texto;
        char area[512];
        std::size_t n;
        while ((n = std::fread(area, 1, sizeof area, f_)) > 0) texto.append(area, n);
        EXPECT_EQ(::ftruncate(::fileno(f_), 0), 0);
        std::rewind(f_);
        return texto;
    }

private:
    std::FILE* f_;
};

// Un Cliente sin conectar con las direcciones dadas, reloj manual y avisos capturados.
inline std::unique_ptr<Cliente> cliente_de_prueba(const std::vector<std::string>& direcciones, RelojManual& r,
                                                  Avisos& a) {
    auto c = nuevo_cliente();
    c->direcciones = direcciones;
    c->reloj = r.reloj();
    c->avisos = a.flujo();
    return c;
}

}  // namespace zelvar::prueba
