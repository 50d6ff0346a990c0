// Copias acotadas hacia los búferes de quien llama a la interfaz en C.
#pragma once

#include <cstdint>

#include "cliente/cliente.hpp"

namespace zelvar {

// Escribe `texto`, con sus bytes de control hechos visibles, en `destino` con como mucho tam − 1
// bytes y un cero final; nada si `destino`
// es nulo o `tam` no es positivo.
void copiar_acotado(char* destino, int tam, const char* texto) noexcept;

// Cierre de una petición que lanzó: llena `salida` de ceros (si no es nula y hay ids) y deja en
// `error` "error interno: " + `descripcion`, o "error interno" si no hay descripción.
void fallo_interno(const Cliente& c, std::uint64_t cuantas, std::uint8_t* salida, char* error, int tam_error,
                   const char* descripcion) noexcept;

}  // namespace zelvar
