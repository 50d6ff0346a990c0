// El límite: una copia por fila desde un arreglo corriente en memoria.
#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

#include "comparacion/region.hpp"
#include "comparacion/sistemas.hpp"

namespace zelvar::comparacion {
namespace {

class SistemaArreglo final : public Sistema {
public:
    explicit SistemaArreglo(const ArregloFilas& a)
        : region_(Region::proyectar(a.memoria.get(), a.filas * a.ancho, MAP_POPULATE, "el arreglo")),
          filas_(a.filas),
          ancho_(a.ancho) {}

    void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) override {
        const std::uint8_t* base = region_.datos();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto fila = static_cast<std::uint64_t>(ids[i]);
            if (fila >= filas_) throw std::runtime_error("id fuera de la tabla");
            std::memcpy(destino + i * ancho_, base + fila * ancho_, ancho_);
        }
    }

private:
    Region region_;
    std::uint64_t filas_;
    std::uint32_t ancho_;
};

}  // namespace

std::unique_ptr<Sistema> sistema_arreglo(const ArregloFilas& arreglo) { return std::make_unique<SistemaArreglo>(arreglo); }

}  // namespace zelvar::comparacion
