#include "cliente/cache/acceso_atomico.hpp"
#include "cliente/cache/cache_filas.hpp"

namespace zelvar {

std::uint64_t filas_presentes(const CacheFilas& c) {
    std::uint64_t presentes = 0;
    for (std::uint64_t k = 0; k < c.num_conjuntos; ++k) {
        for (Ranura& r : c.conjuntos[k].ranuras) {
            // Relajado basta: es un recuento aproximado mientras el agente escribe.
            presentes += interno::atomico(r.clave).load(std::memory_order_relaxed) != 0;
        }
    }
    return presentes;
}

}  // namespace zelvar
