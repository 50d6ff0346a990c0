#include "cliente/texto_acotado.hpp"

#include <cstdio>
#include <cstring>

namespace zelvar {

void copiar_acotado(char* destino, int tam, const char* texto) noexcept {
    if (destino == nullptr || tam <= 0) return;
    (void)std::snprintf(destino, static_cast<std::size_t>(tam), "%s", texto);  // truncar es lo buscado
}

void fallo_interno(const Cliente& c, std::uint64_t cuantas, std::uint8_t* salida, char* error, int tam_error,
                   const char* descripcion) noexcept {
    if (salida != nullptr && cuantas != 0) std::memset(salida, 0, cuantas * c.info.ancho);
    if (error == nullptr || tam_error <= 0) return;
    if (descripcion != nullptr) {
        (void)std::snprintf(error, static_cast<std::size_t>(tam_error), "error interno: %s", descripcion);
    } else {
        copiar_acotado(error, tam_error, "error interno");
    }
}

}  // namespace zelvar
