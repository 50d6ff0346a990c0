// Un directorio temporal con tablas de muestra y las filas que deben salir de ellas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apoyo/directorio_temporal.hpp"

namespace zelvar::prueba {

// Una tabla de muestra escrita con escribir_tabla.
struct TablaMuestra {
    std::string ruta;
    std::uint64_t filas = 0;
    std::uint32_t ancho = 0;
    std::uint64_t semilla = 0;

    // Los bytes que la fila `fila` debe tener (fila_reproducible).
    std::vector<std::uint8_t> fila(std::uint64_t fila) const;
};

TablaMuestra escribir_muestra(const std::string& directorio, const std::string& nombre,
                              std::uint64_t filas, std::uint32_t ancho,
                              std::uint64_t filas_por_trozo, std::uint64_t semilla);

}  // namespace zelvar::prueba
