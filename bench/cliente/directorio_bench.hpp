// Directorio de caché propio de un benchmark, bajo /dev/shm, borrado al final.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zelvar::bench {

class DirectorioBench {
public:
    DirectorioBench() {
        char plantilla[] = "/dev/shm/zelvar-bench-XXXXXX";
        if (::mkdtemp(plantilla) == nullptr) throw std::runtime_error("mkdtemp");
        ruta_ = plantilla;
        if (::setenv("ZELVAR_DIR_CACHE", ruta_.c_str(), 1) != 0) throw std::runtime_error("setenv");
    }
    ~DirectorioBench() {
        std::error_code error;
        (void)std::filesystem::remove_all(ruta_, error);  // limpieza al salir: si falla, queda en /dev/shm
    }
    DirectorioBench(const DirectorioBench&) = delete;
    DirectorioBench& operator=(const DirectorioBench&) = delete;

private:
    std::string ruta_;
};

}  // namespace zelvar::bench
