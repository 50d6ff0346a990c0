// Filas de muestra reproducibles: el contenido de las tablas que crea `escribir_tabla`.
#pragma once

#include <cstdint>

namespace zelvar {

// Escribe en `destino` los `ancho` bytes de la fila `fila` de la tabla de muestra de semilla
// `semilla`: función pura de (semilla, fila); cada byte es un valor F8_E4M3 finito.
void fila_reproducible(std::uint64_t semilla, std::uint64_t fila, std::uint8_t* destino,
                       std::uint32_t ancho);

// La escala BF16 (sus bits) de la tabla de muestra de semilla `semilla`: finita y positiva.
std::uint16_t escala_reproducible(std::uint64_t semilla);

}  // namespace zelvar
