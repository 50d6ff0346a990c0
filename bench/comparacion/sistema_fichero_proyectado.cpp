// Quien no usa zelvar proyecta el fichero de la tabla en cada proceso y copia de ahí. Aquí vive
// también la tabla proyectada de la que Redis y memcached cargan sus filas.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "comparacion/sistemas.hpp"
#include "comun/errores.hpp"

namespace zelvar::comparacion {
namespace {

class SistemaFicheroProyectado final : public Sistema {
public:
    // Páginas adelantadas: un proceso que lleva tiempo leyendo ya las tiene todas.
    explicit SistemaFicheroProyectado(const std::string& ruta) : t_(proyectar_tabla(ruta, Acceso::precargado)) {}

    void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) override {
        const Tabla& tabla = t_.tabla;
        const std::uint32_t ancho = tabla.ancho;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto fila = static_cast<std::uint64_t>(ids[i]);
            if (fila >= tabla.filas) throw std::runtime_error("id fuera de la tabla");
            const Trozo& trozo = tabla.trozos[fila / tabla.filas_por_trozo];
            const std::uint64_t desplazamiento = trozo.desplazamiento + (fila % tabla.filas_por_trozo) * ancho;
            std::memcpy(destino + i * ancho, t_.proyeccion.datos() + desplazamiento, ancho);
        }
    }

private:
    TablaProyectada t_;
};

}  // namespace

Descriptor abrir_lectura(const std::string& ruta) {
    Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valido()) throw std::runtime_error("no se puede abrir " + ruta + ": " + texto_de_error(errno));
    return fd;
}

const std::uint8_t* TablaProyectada::fila(std::uint64_t id) const {
    const auto d = desplazamiento_de_fila(tabla, id);
    if (id >= tabla.filas || !d || *d + tabla.ancho > proyeccion.largo()) throw std::runtime_error("fila fuera del fichero");
    return proyeccion.datos() + *d;
}

TablaProyectada proyectar_tabla(const std::string& ruta, Acceso acceso) {
    const Descriptor fd = abrir_lectura(ruta);
    struct stat estado {};
    if (::fstat(fd.get(), &estado) != 0) throw std::runtime_error("no se puede medir " + ruta + ": " + texto_de_error(errno));
    return {leer_tabla(ruta), Proyeccion(fd.get(), static_cast<std::size_t>(estado.st_size), ruta.c_str(), acceso)};
}

std::unique_ptr<Sistema> sistema_fichero_proyectado(const std::string& ruta_tabla) {
    return std::make_unique<SistemaFicheroProyectado>(ruta_tabla);
}

}  // namespace zelvar::comparacion
