// Las opciones de una orden de la comparación: pares "--nombre valor".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelvar::comparacion {

class Opciones {
public:
    // Lee argv[desde..argc) como pares "--nombre valor". Falla con std::invalid_argument si un
    // argumento no es una opción o le falta el valor.
    Opciones(int argc, const char* const* argv, int desde);

    // El valor de --nombre; sin él, `por_defecto` o, si tampoco lo hay, falla con std::invalid_argument.
    std::string texto(const std::string& nombre) const;
    std::string texto(const std::string& nombre, const std::string& por_defecto) const;
    // Un entero sin signo (decimal); falla con std::invalid_argument si falta o no lo es.
    std::uint64_t entero(const std::string& nombre, const std::string& por_defecto = "") const;
    // Una lista de enteros positivos separados por comas ("1,2,4").
    std::vector<int> lista(const std::string& nombre, const std::string& por_defecto) const;
    bool tiene(const std::string& nombre) const { return valores_.count(nombre) != 0; }

private:
    std::map<std::string, std::string> valores_;
};

}  // namespace zelvar::comparacion
