// Captura de la salida estándar del proceso (donde escribe `registrar`) durante una prueba.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace zelvar::prueba {

class CapturaSalida {
public:
    CapturaSalida() : fichero_(std::tmpfile()) {
        std::fflush(stdout);
        copia_ = ::dup(1);
        ::dup2(::fileno(fichero_), 1);
    }
    ~CapturaSalida() {
        std::fflush(stdout);
        ::dup2(copia_, 1);
        ::close(copia_);
        std::fclose(fichero_);
    }
    CapturaSalida(const CapturaSalida&) = delete;
    CapturaSalida& operator=(const CapturaSalida&) = delete;

    // Las líneas escritas desde la última lectura, sin sus marcas de tiempo.
    std::string leer() {
        std::fflush(stdout);
        std::string texto;
        char area[512];
        ssize_t n;
        while ((n = ::pread(::fileno(fichero_), area, sizeof area, leido_)) > 0) {
            texto.append(area, static_cast<std::size_t>(n));
            leido_ += n;
        }
        std::string sin_marcas;
        for (std::size_t i = 0; i < texto.size();) {
            const std::size_t fin = texto.find('\n', i);
            sin_marcas += texto.substr(i + 20, fin - i - 20) + "\n";  // "AAAA-MM-DD HH:MM:SS "
            i = fin + 1;
        }
        return sin_marcas;
    }

private:
    std::FILE* fichero_;
    int copia_ = -1;
    off_t leido_ = 0;
};

}  // namespace zelvar::prueba
