// Una variable de entorno con el valor que pide una prueba mientras vive el objeto: al destruirse
// vuelve a su valor anterior, o se quita si no existía. Los hijos lanzados entretanto la heredan;
// un Cliente la lee al crearse.
#pragma once

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace zelvar::prueba {

class VariableDeEntorno {
public:
    // Pone `nombre` a `valor`, o la quita si `valor` es nullopt.
    VariableDeEntorno(std::string nombre, const std::optional<std::string>& valor) : nombre_(std::move(nombre)) {
        if (const char* v = std::getenv(nombre_.c_str())) antes_ = v;
        poner(valor);
    }
    VariableDeEntorno(const VariableDeEntorno&) = delete;
    VariableDeEntorno& operator=(const VariableDeEntorno&) = delete;
    ~VariableDeEntorno() {
        try {
            poner(antes_);
        } catch (const std::runtime_error&) {
            // Solo falla con un nombre inválido, que ya habría fallado al construir.
        }
    }

    // Cambia el valor (nullopt: la quita); el anterior a la construcción se restaura igual.
    void poner(const std::optional<std::string>& valor) {
        const int r = valor ? ::setenv(nombre_.c_str(), valor->c_str(), 1) : ::unsetenv(nombre_.c_str());
        if (r != 0) throw std::runtime_error("no se puede cambiar la variable de entorno " + nombre_);
    }

private:
    std::string nombre_;
    std::optional<std::string> antes_;
};

}  // namespace zelvar::prueba
