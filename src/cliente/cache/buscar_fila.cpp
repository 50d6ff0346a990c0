// Lectores: buscar filas sin cerrojos con el protocolo de secuencia de cada ranura.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cliente/cache/acceso_atomico.hpp"
#include "cliente/cache/adelantos.hpp"
#include "cliente/cache/cache_filas.hpp"
#include "cliente/cache/lectura_fila.hpp"

namespace zelvar {
namespace {

using interno::atomico;
using interno::Lectura;

// Ids por grupo en las etapas de `buscar_lote`.
constexpr std::size_t GRUPO = 32;

[[gnu::always_inline]] inline Conjunto& conjunto_para(const CacheFilas& c, std::uint32_t id) {
    return c.conjuntos[conjunto_de(id, c.num_conjuntos)];
}

std::uint64_t clave_de(std::uint32_t id) { return std::uint64_t{id} + 1; }

// Solo se escribe si hace falta: un acierto sobre una fila ya marcada no ensucia la línea
// (ni la disputa con los demás procesos que la leen).
[[gnu::always_inline]] inline void marcar_usada(Ranura& r) {
    if (atomico(r.usada).load(std::memory_order_relaxed) == 0) atomico(r.usada).store(1, std::memory_order_relaxed);
}

// La ranura del conjunto que tiene la clave buscada, con la secuencia (par) leída en ella; nula si
// ninguna ranura estable la tiene.
struct Candidata {
    Ranura* ranura;
    std::uint32_t secuencia;
};

[[gnu::always_inline]] inline Candidata buscar_candidata(Conjunto& conjunto, std::uint64_t clave) {
    for (Ranura& r : conjunto.ranuras) {
        const std::uint32_t q = atomico(r.secuencia).load(std::memory_order_acquire);
        if (q % 2 != 0) continue;
        if (atomico(r.clave).load(std::memory_order_relaxed) != clave) continue;
        return {&r, q};
    }
    return {nullptr, 0};
}

// Por qué basta este orden: la carga de adquisición de `secuencia` que leyó q (par) ve todo lo que
// el escritor guardó antes de su almacenamiento de liberación de q, es decir, la fila completa. Si
// una palabra copiada viene ya de una escritura posterior, esa escritura guardó antes su impar y
// una barrera de liberación; la barrera de adquisición tras la copia sincroniza con ella, así que
// la segunda lectura de `secuencia` ve al menos ese impar y no q. Dos lecturas iguales de q (y de
// la clave) garantizan pues que la copia entera es la fila de q.
// La copia va directa a `destino`: tras un fallo sus bytes quedan sin especificar.
[[gnu::always_inline]] inline Lectura copiar_candidata(Candidata candidata, std::uint64_t clave, std::uint32_t ancho,
                                                       std::uint8_t* destino) {
    if (candidata.ranura == nullptr) return Lectura::ausente;
    Ranura& r = *candidata.ranura;
    interno::leer_bytes(r, ancho, destino);
    interno::barrera_adquirir();
    if (atomico(r.secuencia).load(std::memory_order_relaxed) != candidata.secuencia ||
        atomico(r.clave).load(std::memory_order_relaxed) != clave) {
        return Lectura::interrumpida;
    }
    marcar_usada(r);
    return Lectura::acierto;
}

// Las tres etapas de `buscar_lote` sobre los ids [desde, hasta).
void adelantar_grupo(const CacheFilas& c, const std::uint32_t* ids, std::size_t desde, std::size_t hasta) {
    for (std::size_t l = desde; l < hasta; ++l) interno::adelantar_claves<0>(conjunto_para(c, ids[l]));
}

void escanear_grupo(const CacheFilas& c, const std::uint32_t* ids, std::size_t desde, std::size_t hasta,
                    Candidata* candidatas) {
    for (std::size_t l = desde; l < hasta; ++l) {
        candidatas[l - desde] = buscar_candidata(conjunto_para(c, ids[l]), clave_de(ids[l]));
        if (candidatas[l - desde].ranura != nullptr) interno::adelantar_fila<0>(*candidatas[l - desde].ranura, c.ancho);
    }
}

std::size_t copiar_grupo(const CacheFilas& c, const std::uint32_t* ids, std::size_t desde, std::size_t hasta,
                         const Candidata* candidatas, std::uint8_t* destino, std::uint8_t* acierto) {
    std::size_t aciertos = 0;
    for (std::size_t l = desde; l < hasta; ++l) {
        const Lectura r = copiar_candidata(candidatas[l - desde], clave_de(ids[l]), c.ancho, destino + l * c.ancho);
        acierto[l] = r == Lectura::acierto ? 1 : 0;
        aciertos += acierto[l];
    }
    return aciertos;
}

}  // namespace

namespace interno {

Lectura leer_fila(const CacheFilas& c, std::uint32_t id, std::uint8_t* destino) {
    if (c.conjuntos == nullptr) return Lectura::ausente;
    // Se copia aparte y solo un acierto llega a `destino`, que un fallo deja intacto.
    const std::uint64_t clave = clave_de(id);
    interno::adelantar_claves<0>(conjunto_para(c, id));
    std::uint8_t copia[ANCHO_MAXIMO_CACHE];
    const Lectura r = copiar_candidata(buscar_candidata(conjunto_para(c, id), clave), clave, c.ancho, copia);
    if (r == Lectura::acierto) std::memcpy(destino, copia, c.ancho);
    return r;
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
    // Tres etapas por grupos de ids, cada una un grupo por detrás de la anterior: pedir las líneas
    // de las claves; mirar las claves (ya llegadas) y pedir las líneas de la fila candidata; copiar
    // y validar la fila (ya llegada). Así se solapan los fallos de caché de muchos ids. Para cada id
    // las lecturas son las mismas y en el mismo orden que en `buscar_fila`, solo más espaciadas.
    Candidata candidatas[2][GRUPO];
    const std::size_t grupos = (n + GRUPO - 1) / GRUPO;
    const auto fin = [&](std::size_t g) { return std::min(n, (g + 1) * GRUPO); };
    std::size_t aciertos = 0;
    if (grupos > 0) adelantar_grupo(c, ids, 0, fin(0));
    for (std::size_t g = 0; g <= grupos; ++g) {
        if (g + 1 < grupos) adelantar_grupo(c, ids, (g + 1) * GRUPO, fin(g + 1));
        if (g < grupos) escanear_grupo(c, ids, g * GRUPO, fin(g), candidatas[g % 2]);
        if (g > 0) {
            aciertos += copiar_grupo(c, ids, (g - 1) * GRUPO, fin(g - 1), candidatas[(g - 1) % 2], destino, acierto);
        }
    }
    return aciertos;
}

}  // namespace zelvar
