#include "cliente/adjunto_cache.hpp"

namespace zelvar {
namespace {
constexpr Instante PERIODO_REVISION = segundos(30);
}

void adjuntar_cache(Cliente& c) {
    c.proxima_revision_cache = c.ahora() + PERIODO_REVISION;
    CacheFilas nueva;
    switch (abrir_cache_existente(ruta_cache(c.info.huella), c.info.huella, nueva)) {
        case Apertura::sin_fichero:
        case Apertura::no_valida:
            return;
        case Apertura::fallo_mapeo:
            soltar_cache(c.cache);
            return;
        case Apertura::valida:
            c.cache = std::move(nueva);
            if (c.cache.ancho != c.info.ancho) soltar_cache(c.cache);
            return;
    }
}

void revisar_cache(Cliente& c) {
    if (c.ahora() < c.proxima_revision_cache) return;
    if (!c.cache.adjunta()) {
        adjuntar_cache(c);
        return;
    }
    const auto inodo = inodo_de(ruta_cache(c.cache.huella));
    if (!inodo || *inodo != c.cache.inodo) {
        soltar_cache(c.cache);
        adjuntar_cache(c);
        return;
    }
    c.proxima_revision_cache = c.ahora() + PERIODO_REVISION;
}

}  // namespace zelvar
