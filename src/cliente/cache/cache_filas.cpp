// Ciclo de vida del asa CacheFilas y contadores de la cabecera.
#include <unistd.h>

#include <utility>

#include "cliente/cache/acceso_atomico.hpp"
#include "cliente/cache/cache_filas.hpp"
#include "cliente/cache/mapeo_cache.hpp"

namespace zelvar {

namespace {

// Pasa todo lo de `origen` a `destino`, que ha de estar vacío, y deja `origen` vacío.
void trasladar(CacheFilas& destino, CacheFilas& origen) {
    destino.mapa = std::exchange(origen.mapa, nullptr);
    destino.longitud = std::exchange(origen.longitud, 0);
    destino.encabezado = std::exchange(origen.encabezado, nullptr);
    destino.conjuntos = std::exchange(origen.conjuntos, nullptr);
    destino.reutilizada = std::exchange(origen.reutilizada, false);
    destino.num_conjuntos = std::exchange(origen.num_conjuntos, 0);
    destino.huella = std::exchange(origen.huella, 0);
    destino.ancho = std::exchange(origen.ancho, 0);
    destino.inodo = std::exchange(origen.inodo, 0);
    destino.cerrojo = std::exchange(origen.cerrojo, -1);
}

}  // namespace

CacheFilas::CacheFilas(CacheFilas&& otra) noexcept { trasladar(*this, otra); }

CacheFilas& CacheFilas::operator=(CacheFilas&& otra) noexcept {
    if (this != &otra) {
        soltar_cache(*this);
        trasladar(*this, otra);
    }
    return *this;
}

CacheFilas::~CacheFilas() { soltar_cache(*this); }

bool CacheFilas::adjunta() const { return mapa != nullptr; }

void soltar_cache(CacheFilas& c) {
    interno::Mapeo(c.mapa, c.longitud).quitar();
    // Cerrar el cerrojo lo libera; el resultado de close no cambia nada.
    if (c.cerrojo >= 0) (void)::close(c.cerrojo);
    c.mapa = nullptr;
    c.longitud = 0;
    c.encabezado = nullptr;
    c.conjuntos = nullptr;
    c.reutilizada = false;
    c.num_conjuntos = 0;
    c.huella = 0;
    c.ancho = 0;
    c.inodo = 0;
    c.cerrojo = -1;
}

ContadoresCache leer_contadores(const CacheFilas& c) {
    if (c.encabezado == nullptr) return {0, 0, 0};
    CabeceraCache& h = *c.encabezado;
    return {interno::atomico(h.aciertos).load(std::memory_order_relaxed),
            interno::atomico(h.fallos).load(std::memory_order_relaxed),
            interno::atomico(h.insertadas).load(std::memory_order_relaxed)};
}

void sumar_contadores(const CacheFilas& c, std::uint64_t aciertos, std::uint64_t fallos) {
    if (c.encabezado == nullptr) return;
    // Son estadísticas: la atomicidad basta, no ordenan nada más.
    interno::atomico(c.encabezado->aciertos).fetch_add(aciertos, std::memory_order_relaxed);
    interno::atomico(c.encabezado->fallos).fetch_add(fallos, std::memory_order_relaxed);
}

}  // namespace zelvar
