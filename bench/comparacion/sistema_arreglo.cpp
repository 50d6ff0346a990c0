// El límite: una copia por fila desde un arreglo corriente en memoria.
#include <cstring>
#include <stdexcept>

#include "comparacion/sistemas.hpp"

namespace zelvar::comparacion {
namespace {

class SistemaArreglo final : public Sistema {
public:
    explicit SistemaArreglo(const ArregloFilas& a) : arreglo_(a) {}

    void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) override {
        const std::uint32_t ancho = arreglo_.ancho;
        const std::uint8_t* base = arreglo_.region.datos();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto fila = static_cast<std::uint64_t>(ids[i]);
            if (fila >= arreglo_.filas) throw std::runtime_error("id fuera de la tabla");
            std::memcpy(destino + i * ancho, base + fila * ancho, ancho);
        }
    }

private:
    const ArregloFilas& arreglo_;
};

}  // namespace

std::unique_ptr<Sistema> sistema_arreglo(const ArregloFilas& arreglo) { return std::make_unique<SistemaArreglo>(arreglo); }

}  // namespace zelvar::comparacion
