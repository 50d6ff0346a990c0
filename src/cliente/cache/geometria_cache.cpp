// Lugar, nombre y geometría del fichero de caché.
#include <bit>
#include <cstdlib>

#include "cliente/cache/cache_filas.hpp"
#include "comun/formatear.hpp"

namespace zelvar {

std::string directorio_cache() {
    const char* valor = std::getenv("ZELVAR_DIR_CACHE");
    // An unset or empty variable falls back to /dev/shm; any other value is used exactly as given.
    if (valor == nullptr || *valor == '\0') return "/dev/shm";
    return valor;
}

std::string ruta_cache(std::uint64_t huella) { return ruta_cache_en(directorio_cache(), huella); }

std::string ruta_cache_en(const std::string& directorio, std::uint64_t huella) {
    // The hash is written as 16 zero-padded hex digits, so 0x1f gives
    // "<dir>/zelvar-000000000000001f".
    return formatear("{}/zelvar-{:016x}", directorio, huella);
}

std::uint64_t conjuntos_para(std::uint64_t capacidad) {
    // ceil(capacidad / 8) sin desbordar; como mucho 2^61, que std::bit_ceil representa.
    const std::uint64_t minimo = capacidad / VIAS + (capacidad % VIAS != 0 ? 1 : 0);
    // Example: capacity 100 rounds up to 13 sets, and bit_ceil makes that 16; capacity 0 still
    // gets 1 set.
    return std::bit_ceil(minimo == 0 ? std::uint64_t{1} : minimo);
}

std::uint64_t tam_fichero_cache(std::uint64_t num_conjuntos) {
    // Example: 16 sets give 64 + 16 × 1472 = 23616 bytes.
    return sizeof(CabeceraCache) + sizeof(Conjunto) * num_conjuntos;
}

}  // namespace zelvar
