// Un directorio temporal con tablas de muestra y las filas que deben salir de ellas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvar::prueba {

// Directorio temporal propio; se borra con todo su contenido al destruirse.
class DirectorioTemporal {
public:
    DirectorioTemporal();
    ~DirectorioTemporal();
    DirectorioTemporal(const DirectorioTemporal&) = delete;
    DirectorioTemporal& operator=(const DirectorioTemporal&) = delete;
    const std::string& ruta() const { return ruta_; }

private:
    std::string ruta_;
};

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
