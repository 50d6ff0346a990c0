#include "cliente/texto_acotado.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include "comun/visible.hpp"

namespace zelvar {

void copiar_acotado(char* destino, int tam, const char* texto) noexcept {
    if (destino == nullptr || tam <= 0) return;
    try {
        // El texto puede llevar direcciones, rutas o textos de un par: se entrega visible.
        const std::string limpio = visible(texto);
        (void)std::snprintf(destino, static_cast<std::size_t>(tam), "%s", limpio.c_str());  // truncar es lo buscado
    } catch (...) {
        // Sin memoria: se copia y cada byte de control se cambia por "?".
        (void)std::snprintf(destino, static_cast<std::size_t>(tam), "%s", texto);
        for (char* p = destino; *p != '\0'; ++p) {
            if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) *p = '?';
        }
    }
}

void fallo_interno(const Cliente& c, std::uint64_t cuantas, std::uint8_t* salida, char* error, int tam_error,
                   const char* descripcion) noexcept {
    // Sin `mutex` (quien llama ya lo soltó): el ancho con que quien llama dimensionó su búfer.
    const std::uint32_t ancho = c.ancho_conocido.load(std::memory_order_relaxed);
    if (salida != nullptr && cuantas != 0) std::memset(salida, 0, cuantas * ancho);
    if (error == nullptr || tam_error <= 0) return;
    if (descripcion != nullptr) {
        char texto[512];
        (void)std::snprintf(texto, sizeof texto, "error interno: %s", descripcion);  // truncar es lo buscado
        copiar_acotado(error, tam_error, texto);
    } else {
        copiar_acotado(error, tam_error, "error interno");
    }
}

}  // namespace zelvar
