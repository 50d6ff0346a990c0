#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "cliente/cache/acceso_atomico.hpp"
#include "cliente/cache/cache_filas.hpp"

namespace zelvar {
namespace {

// Páginas del mapeo que tienen memoria detrás. Leer una que no la tiene la crearía (a ceros) y
// comprometería memoria compartida: una caché nueva de 3 GB se quedaría entera en memoria.
std::vector<unsigned char> paginas_residentes(const CacheFilas& c, std::size_t pagina) {
    std::vector<unsigned char> residente((c.longitud + pagina - 1) / pagina, 0);
    if (::mincore(c.mapa, c.longitud, residente.data()) != 0) residente.assign(residente.size(), 1);
    return residente;
}

}  // namespace

std::uint64_t filas_presentes(const CacheFilas& c) {
    const auto pagina = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::vector<unsigned char> residente = paginas_residentes(c, pagina);
    const auto* inicio = static_cast<const unsigned char*>(c.mapa);
    std::uint64_t presentes = 0;
    for (std::uint64_t k = 0; k < c.num_conjuntos; ++k) {
        for (Ranura& r : c.conjuntos[k].ranuras) {
            const auto desplazamiento = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(&r.clave) - inicio);
            if ((residente[desplazamiento / pagina] & 1) == 0) continue;  // nunca escrita: clave 0
            // Relajado basta: es un recuento aproximado mientras el agente escribe.
            presentes += interno::atomico(r.clave).load(std::memory_order_relaxed) != 0;
        }
    }
    return presentes;
}

}  // namespace zelvar
