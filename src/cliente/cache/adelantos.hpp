// Pistas de lectura anticipada sobre el fichero mapeado (uso interno de la caché). `escritura`
// es 1 cuando quien las pide va a cambiar esas líneas (el agente), 0 cuando solo va a leerlas.
#pragma once

#include <cstdint>

#include "cliente/cache/formato_cache.hpp"

namespace zelvar::interno {

// Pide las 8 líneas donde están la secuencia y la clave de cada ranura del conjunto.
template <int escritura>
[[gnu::always_inline]] inline void adelantar_claves(const Conjunto& conjunto) {
    for (const Ranura& r : conjunto.ranuras) __builtin_prefetch(&r.secuencia, escritura);
}

// Pide las líneas que ocupan los `ancho` primeros bytes de la fila de `r` (nada si `ancho` es 0).
template <int escritura>
[[gnu::always_inline]] inline void adelantar_fila(const Ranura& r, std::uint32_t ancho) {
    if (ancho == 0) return;
    for (std::uint32_t b = 0; b < ancho; b += 64) __builtin_prefetch(r.fila + b, escritura);
    __builtin_prefetch(r.fila + ancho - 1, escritura);
}

}  // namespace zelvar::interno
