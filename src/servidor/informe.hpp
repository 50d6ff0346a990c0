// La línea periódica (una por minuto) con las filas servidas y las conexiones abiertas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "comun/reloj.hpp"

namespace zelvar {

class InformeMinuto {
public:
    // El primer periodo empieza en `inicio`; `periodo` > 0 (60 s en el servidor).
    InformeMinuto(Instante inicio, Instante periodo);

    // Cuándo toca la próxima revisión.
    Instante proximo() const { return proximo_; }

    // Si `ahora` ha llegado a proximo(): cierra el periodo y da la línea cuando se sirvieron filas
    // en él (`filas_servidas` es el total desde el arranque); si no, o sin filas, nada.
    std::optional<std::string> revisar(Instante ahora, std::uint64_t filas_servidas,
                                       std::size_t conexiones);

    // Cierra el periodo en curso sin mirar la hora (al parar): la línea si hubo filas en él.
    std::optional<std::string> cerrar(std::uint64_t filas_servidas, std::size_t conexiones);

private:
    Instante periodo_;
    Instante proximo_;
    std::uint64_t anteriores_ = 0;
};

}  // namespace zelvar
