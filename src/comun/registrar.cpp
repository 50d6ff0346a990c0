#include "comun/registrar.hpp"

#include <ctime>

#include "comun/visible.hpp"

namespace zelvar {

std::string marca_de_tiempo() {
    char area[32];
    const std::time_t ahora = std::time(nullptr);
    std::tm local{};
    localtime_r(&ahora, &local);
    const std::size_t n = std::strftime(area, sizeof area, "%F %T", &local);
    return std::string(area, n);
}

namespace {

// Marca de tiempo en un área fija, sin reservar memoria.
void marca_en(char (&area)[32]) noexcept {
    const std::time_t ahora = std::time(nullptr);
    std::tm local{};
    localtime_r(&ahora, &local);
    if (std::strftime(area, sizeof area, "%F %T", &local) == 0) area[0] = '\0';
}

}  // namespace

void escribir_linea_perdida(std::FILE* destino) noexcept {
    char area[32];
    marca_en(area);
    (void)std::fprintf(destino, "%s (mensaje perdido: sin memoria)\n", area);
    (void)std::fflush(destino);
}

void escribir_linea(std::FILE* destino, std::string_view mensaje) noexcept {
    try {
        char area[32];
        marca_en(area);
        // Los mensajes llevan texto de fuera (nombres, rutas, textos de un par): un byte de control
        // no debe partir la línea ni llegar al terminal.
        const std::string limpio = visible(mensaje);
        std::string linea(area);
        linea.reserve(linea.size() + limpio.size() + 2);
        linea += ' ';
        linea += limpio;
        linea += '\n';
        // Un registro no tiene a quién avisar si la escritura falla: se descarta el resultado.
        (void)std::fwrite(linea.data(), 1, linea.size(), destino);
        (void)std::fflush(destino);
    } catch (...) {
        escribir_linea_perdida(destino);
    }
}

}  // namespace zelvar
