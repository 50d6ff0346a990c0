// Quien no usa zelvar proyecta el fichero de la tabla en cada proceso y copia de ahí.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

#include "comparacion/region.hpp"
#include "comparacion/sistemas.hpp"
#include "comun/descriptor.hpp"
#include "tabla/tabla.hpp"

namespace zelvar::comparacion {
namespace {

class SistemaFicheroProyectado final : public Sistema {
public:
    explicit SistemaFicheroProyectado(const std::string& ruta) : tabla_(leer_tabla(ruta)) {
        const Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat estado {};
        if (!fd.valido() || ::fstat(fd.get(), &estado) != 0) throw std::runtime_error("no se puede abrir " + ruta);
        // Páginas adelantadas: un proceso que lleva tiempo leyendo ya las tiene todas.
        region_ = Region::proyectar(fd.get(), static_cast<std::size_t>(estado.st_size), MAP_POPULATE, ruta);
        // La proyección sigue valiendo con el descriptor cerrado.
    }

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
