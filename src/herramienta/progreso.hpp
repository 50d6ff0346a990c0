// Avance de un trabajo largo en la salida de errores, solo cuando es un terminal.
#pragma once

#include <cstdint>
#include <string>

#include "tabla/sello.hpp"

namespace zelvar {

// Porcentaje "\r<que> <ruta>: NN%" reescrito cada vez que cambia.
class Progreso {
public:
    Progreso(std::string que, std::string ruta);

    void operator()(std::uint64_t hecho, std::uint64_t total);
    // El aviso que hay que pasar al trabajo: vacío si la salida de errores no es un terminal.
    AvisoProgreso aviso();
    // Acaba la línea de avance, si se escribió alguna.
    void terminar();

private:
    std::string que_;
    std::string ruta_;
    int ultimo_ = -1;
};

}  // namespace zelvar
