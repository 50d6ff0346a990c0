// Lectura de una fila con el motivo de un fallo (uso interno de la caché y de sus pruebas).
#pragma once

#include <cstdint>

#include "cliente/cache/cache_filas.hpp"

namespace zelvar::interno {

// Resultado de una lectura: `interrumpida` es un fallo porque la ranura con la clave buscada
// cambió mientras se copiaba la fila.
enum class Lectura { acierto, ausente, interrumpida };

// Igual que `buscar_fila`, pero distingue los dos motivos de fallo.
Lectura leer_fila(const CacheFilas& c, std::uint32_t id, std::uint8_t* destino);

}  // namespace zelvar::interno
