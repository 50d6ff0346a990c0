// Acceso directo de las pruebas a las ranuras de un fichero mapeado.
#pragma once

#include <cstdint>

#include "cliente/cache/cache_filas.hpp"

namespace zelvar::prueba {

// La ranura que guarda la fila `id`, o nulo si no está.
inline Ranura* ranura_de(const CacheFilas& c, std::uint32_t id) {
    Conjunto& k = c.conjuntos[conjunto_de(id, c.num_conjuntos)];
    for (Ranura& r : k.ranuras) {
        if (r.clave == std::uint64_t{id} + 1) return &r;
    }
    return nullptr;
}

// Verdadero si todos los bytes desde `desde` hasta el final del mapeo son cero.
inline bool todo_a_cero(const CacheFilas& c, std::uint64_t desde) {
    const auto* bytes = static_cast<const std::uint8_t*>(c.mapa);
    for (std::uint64_t i = desde; i < c.longitud; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace zelvar::prueba
