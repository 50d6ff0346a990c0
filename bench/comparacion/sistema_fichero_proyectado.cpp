// Quien no usa zelvar proyecta el fichero de la tabla en cada proceso y copia de ahí.
#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

#include "comparacion/abrir_lectura.hpp"
#include "comparacion/region.hpp"
#include "comparacion/sistemas.hpp"
#include "tabla/tabla.hpp"

namespace zelvar::comparacion {
namespace {

class SistemaFicheroProyectado final : public Sistema {
public:
    // Páginas adelantadas: un proceso que lleva tiempo leyendo ya las tiene todas. La proyección
    // sigue valiendo con el descriptor ya cerrado.
    explicit SistemaFicheroProyectado(const std::string& ruta)
        : tabla_(leer_tabla(ruta)), region_(Region::proyectar_entero(abrir_lectura(ruta).get(), MAP_POPULATE, ruta)) {}

    void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) override {
        const std::uint32_t ancho = tabla_.ancho;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto fila = static_cast<std::uint64_t>(ids[i]);
            if (fila >= tabla_.filas) throw std::runtime_error("id fuera de la tabla");
            const Trozo& trozo = tabla_.trozos[fila / tabla_.filas_por_trozo];
            const std::uint64_t desplazamiento = trozo.desplazamiento + (fila % tabla_.filas_por_trozo) * ancho;
            std::memcpy(destino + i * ancho, region_.datos() + desplazamiento, ancho);
        }
    }

private:
    Tabla tabla_;
    Region region_;
};

}  // namespace

std::unique_ptr<Sistema> sistema_fichero_proyectado(const std::string& ruta_tabla) {
    return std::make_unique<SistemaFicheroProyectado>(ruta_tabla);
}

}  // namespace zelvar::comparacion
