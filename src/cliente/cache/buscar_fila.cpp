// Lectores: buscar filas sin cerrojos con el protocolo de secuencia de cada ranura.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cliente/cache/acceso_atomico.hpp"
#include "cliente/cache/cache_filas.hpp"
#include "cliente/cache/lectura_fila.hpp"

namespace zelvar {
namespace {

using interno::atomico;
using interno::Lectura;

// Distancias, en ids, a las que `buscar_lote` adelanta las líneas de claves y la de la fila.
constexpr std::size_t ADELANTO_CLAVES = 16;
constexpr std::size_t ADELANTO_FILA = 8;

Conjunto& conjunto_para(const CacheFilas& c, std::uint32_t id) {
    return c.conjuntos[conjunto_de(id, c.num_conjuntos)];
}

std::uint64_t clave_de(std::uint32_t id) { return std::uint64_t{id} + 1; }

// Solo se escribe si hace falta: un acierto sobre una fila ya marcada no ensucia la línea
// (ni la disputa con los demás procesos que la leen).
void marcar_usada(Ranura& r) {
    if (atomico(r.usada).load(std::memory_order_relaxed) == 0) atomico(r.usada).store(1, std::memory_order_relaxed);
}

// Por qué basta este orden: la carga de adquisición de `secuencia` que lee q (par) ve todo lo que
// el escritor guardó antes de su almacenamiento de liberación de q, es decir, la fila completa. Si
// una palabra copiada viene ya de una escritura posterior, esa escritura guardó antes su impar y
// una barrera de liberación; la barrera de adquisición tras la copia sincroniza con ella, así que
// la segunda lectura de `secuencia` ve al menos ese impar y no q. Dos lecturas iguales de q (y de
// la clave) garantizan pues que la copia entera es la fila de q.
Lectura leer_en_conjunto(Conjunto& conjunto, std::uint64_t clave, std::uint32_t ancho, std::uint8_t* destino) {
    for (Ranura& r : conjunto.ranuras) {
        const std::uint32_t q = atomico(r.secuencia).load(std::memory_order_acquire);
        if (q % 2 != 0) continue;
        if (atomico(r.clave).load(std::memory_order_relaxed) != clave) continue;
        std::uint64_t copia[interno::PALABRAS_FILA];
        interno::leer_palabras(r, ancho, copia);
        interno::barrera_adquirir();
        if (atomico(r.secuencia).load(std::memory_order_relaxed) != q ||
            atomico(r.clave).load(std::memory_order_relaxed) != clave) {
            return Lectura::interrumpida;
        }
        marcar_usada(r);
        std::memcpy(destino, copia, ancho);
        return Lectura::acierto;
    }
    return Lectura::ausente;
}

// Pide las 8 líneas donde están la secuencia y la clave de cada ranura del conjunto.
void adelantar_claves(const Conjunto& conjunto) {
    for (const Ranura& r : conjunto.ranuras) __builtin_prefetch(&r.secuencia);
}

// Pide las líneas de la fila de la ranura que tiene la clave; es solo una pista, la lectura de
// verdad repite todo el protocolo.
void adelantar_fila(Conjunto& conjunto, std::uint64_t clave, std::uint32_t ancho) {
    if (ancho == 0) return;
    for (Ranura& r : conjunto.ranuras) {
        if (atomico(r.clave).load(std::memory_order_relaxed) != clave) continue;
        for (std::uint32_t b = 0; b < ancho; b += 64) __builtin_prefetch(r.fila + b);
        __builtin_prefetch(r.fila + ancho - 1);
        return;
    }
}

}  // namespace

namespace interno {

Lectura leer_fila(const CacheFilas& c, std::uint32_t id, std::uint8_t* destino) {
    if (c.conjuntos == nullptr) return Lectura::ausente;
    return leer_en_conjunto(conjunto_para(c, id), clave_de(id), c.ancho, destino);
}

}  // namespace interno

bool buscar_fila(const CacheFilas& c, std::uint32_t id, std::uint8_t* destino) {
    return interno::leer_fila(c, id, destino) == Lectura::acierto;
}

std::size_t buscar_lote(const CacheFilas& c, const std::uint32_t* ids, std::size_t n, std::uint8_t* destino,
                        std::uint8_t* acierto) {
    if (c.conjuntos == nullptr) {
        std::fill(acierto, acierto + n, std::uint8_t{0});
        return 0;
    }
    for (std::size_t l = 0; l < std::min(n, ADELANTO_CLAVES); ++l) adelantar_claves(conjunto_para(c, ids[l]));
    std::size_t aciertos = 0;
    for (std::size_t l = 0; l < n; ++l) {
        if (l + ADELANTO_CLAVES < n) adelantar_claves(conjunto_para(c, ids[l + ADELANTO_CLAVES]));
        if (l + ADELANTO_FILA < n) {
            const std::uint32_t id = ids[l + ADELANTO_FILA];
            adelantar_fila(conjunto_para(c, id), clave_de(id), c.ancho);
        }
        const Lectura r = leer_en_conjunto(conjunto_para(c, ids[l]), clave_de(ids[l]), c.ancho, destino + l * c.ancho);
        acierto[l] = r == Lectura::acierto ? 1 : 0;
        aciertos += acierto[l];
    }
    return aciertos;
}

}  // namespace zelvar
