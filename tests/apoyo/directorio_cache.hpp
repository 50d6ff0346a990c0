// Directorio de caché propio de una prueba: uno nuevo (bajo /dev/shm si no se dice otra base),
// puesto en ZELVAR_DIR_CACHE mientras vive y borrado con todo su contenido al final.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "apoyo/directorio_temporal.hpp"
#include "apoyo/variable_de_entorno.hpp"

namespace zelvar::prueba {

class DirectorioCache : public DirectorioTemporal {
public:
    explicit DirectorioCache(const std::filesystem::path& base = "/dev/shm") : DirectorioTemporal(base) {}

private:
    VariableDeEntorno entorno_{"ZELVAR_DIR_CACHE", ruta()};
};

// Bytes del fichero con respaldo en memoria (lo que ocupa de verdad en tmpfs).
inline std::uint64_t bytes_respaldados(const std::string& ruta) {
    struct stat estado {};
    if (::stat(ruta.c_str(), &estado) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(estado.st_blocks) * 512;
}

}  // namespace zelvar::prueba
