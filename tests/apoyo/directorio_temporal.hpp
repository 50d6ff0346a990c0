// Directorio temporal de una prueba: se crea vacío y se borra con todo su contenido al final.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zelvar {

class DirectorioTemporal {
public:
    // Dentro de `base` (por omisión, el directorio temporal del sistema).
    explicit DirectorioTemporal(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string plantilla = (base / "zelvar-prueba-XXXXXX").string();
        if (::mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp falló");
        ruta_ = plantilla;
    }
    DirectorioTemporal(const DirectorioTemporal&) = delete;
    DirectorioTemporal& operator=(const DirectorioTemporal&) = delete;
    ~DirectorioTemporal() {
        std::error_code error;
        (void)std::filesystem::remove_all(ruta_, error);  // limpieza: un fallo aquí no cambia la prueba
    }

    // Ruta de `nombre` dentro del directorio.
    std::string operator/(const std::string& nombre) const { return ruta_ + "/" + nombre; }
    const std::string& ruta() const { return ruta_; }

private:
    std::string ruta_;
};

namespace prueba {
using zelvar::DirectorioTemporal;
}

}  // namespace zelvar
