/*
 * Holds the two out-of-line helpers of the child-server wrapper: one reads the listening port from
 * the server's startup line, the other reads a process's peak resident memory from /proc.
 */
#include "servidor/proceso_servidor.hpp"

#include <fstream>
#include <regex>
#include <stdexcept>

namespace zelvar::prueba {

// The path comes from the ZELVAR_SERVIDOR_BINARIO macro, fixed when the tests are built.
const char* binario_servidor() { return ZELVAR_SERVIDOR_BINARIO; }

std::uint16_t ProcesoServidor::puerto() {
    const std::optional<std::string> linea = esperar_linea("servidor listo");
    if (!linea) throw std::runtime_error("el servidor no arrancó: " + salida() + errores());
    std::smatch m;
    if (!std::regex_search(*linea, m, std::regex(R"(127\.0\.0\.1:(\d+))"))) {
        throw std::runtime_error("línea de arranque sin 127.0.0.1:puerto: " + *linea);
    }
    return static_cast<std::uint16_t>(std::stoul(m[1].str()));
}

std::uint64_t memoria_maxima(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string linea; std::getline(f, linea);) {
        // rfind with position 0 is a prefix test. /proc gives the value in kB, so "VmHWM:   2048
        // kB" becomes 2048 * 1024 bytes.
        if (linea.rfind("VmHWM:", 0) == 0) return std::stoull(linea.substr(6)) * 1024;  // en kB
    }
    return 0;
}

}  // namespace zelvar::prueba
