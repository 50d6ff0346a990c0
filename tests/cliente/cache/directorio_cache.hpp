// Directorio de caché propio de una prueba: uno nuevo bajo /dev/shm, puesto en ZELVAR_DIR_CACHE
// mientras vive y borrado con todo su contenido al final.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zelvar::prueba {

class DirectorioCache {
public:
    DirectorioCache() {
        char plantilla[] = "/dev/shm/zelvar-prueba-XXXXXX";
        if (::mkdtemp(plantilla) == nullptr) throw std::runtime_error("mkdtemp");
        ruta_ = plantilla;
        if (::setenv("ZELVAR_DIR_CACHE", ruta_.c_str(), 1) != 0) throw std::runtime_error("setenv");
    }
    ~DirectorioCache() {
        // Solo falla con un nombre inválido, y este es fijo.
        (void)::unsetenv("ZELVAR_DIR_CACHE");
        std::error_code error;
        std::filesystem::remove_all(ruta_, error);
    }
    DirectorioCache(const DirectorioCache&) = delete;
    DirectorioCache& operator=(const DirectorioCache&) = delete;

    const std::string& ruta() const { return ruta_; }

private:
    std::string ruta_;
};

// Bytes del fichero con respaldo en memoria (lo que ocupa de verdad en tmpfs).
inline std::uint64_t bytes_respaldados(const std::string& ruta) {
    struct stat estado {};
    if (::stat(ruta.c_str(), &estado) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(estado.st_blocks) * 512;
}

}  // namespace zelvar::prueba
