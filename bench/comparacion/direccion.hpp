// Direcciones de los almacenes comparados: "unix:<ruta>" o "host:puerto".
#pragma once

#include <cstdint>
#include <string>

namespace zelvar::comparacion {

struct Direccion {
    std::string ruta;     // socket Unix; vacía para TCP
    std::string host;     // TCP
    std::uint16_t puerto = 0;
};

// Falla con std::invalid_argument si el texto no es "unix:<ruta>" ni "host:puerto".
Direccion leer_direccion(const std::string& texto);

}  // namespace zelvar::comparacion
