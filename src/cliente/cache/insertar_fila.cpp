// El escritor único (el agente): guardar filas con desalojo por reloj.
#include <algorithm>

#include "cliente/cache/acceso_atomico.hpp"
#include "cliente/cache/adelantos.hpp"
#include "cliente/cache/cache_filas.hpp"

namespace zelvar {
namespace {

using interno::atomico;

// Hay un solo escritor: las cargas de `clave`, `secuencia` y `manecilla` leen lo que él mismo
// guardó, y no necesitan más orden que el relajado.
Ranura* ranura_con_clave(Conjunto& conjunto, std::uint64_t clave) {
    for (Ranura& r : conjunto.ranuras) {
        if (atomico(r.clave).load(std::memory_order_relaxed) == clave) return &r;
    }
    return nullptr;
}

// Reloj de segunda oportunidad. El intercambio atómico no pierde una marca que un lector ponga
// entre la lectura y el borrado. Tras una vuelta completa (8 pasos) todas las marcas se han
// borrado una vez, así que el noveno paso toma su candidata aunque un lector la haya vuelto a
// marcar: sin ese límite, lectores que remarcan sin parar podrían tener al escritor girando.
Ranura& victima_del_reloj(Conjunto& conjunto) {
    for (std::uint32_t paso = 1;; ++paso) {
        const std::uint32_t h = atomico(conjunto.manecilla).load(std::memory_order_relaxed);
        atomico(conjunto.manecilla).store(h + 1, std::memory_order_relaxed);
        Ranura& candidata = conjunto.ranuras[h % VIAS];
        const std::uint8_t marca = atomico(candidata.usada).exchange(0, std::memory_order_relaxed);
        if (marca == 0 || paso == VIAS + 1) return candidata;
    }
}

Ranura& ranura_libre(Conjunto& conjunto) {
    if (Ranura* vacia = ranura_con_clave(conjunto, 0)) return *vacia;
    return victima_del_reloj(conjunto);
}

// La secuencia impar se hace visible antes que cualquier dato (barrera de liberación tras ella) y
// la par final, con liberación, solo después de todos: un lector que lea la par final ve la fila
// entera, y uno que vea algún dato nuevo verá después la secuencia cambiada. Mientras tanto la
// cabecera dice qué ranura se está escribiendo (`reservado` = índice global + 1), de modo que si el
// agente muere a medias el siguiente sabe qué ranura reparar sin recorrer todo el fichero; los
// almacenamientos de liberación dejan la marca visible antes que la impar, y la par antes que el
// borrado de la marca. El `| 1` deja la ranura impar durante la escritura aunque ya lo fuera.
void escribir_ranura(CabeceraCache& cabecera, std::uint64_t indice, Ranura& r, std::uint64_t clave,
                     const std::uint8_t* fila, std::uint32_t ancho) {
    const std::uint32_t impar = atomico(r.secuencia).load(std::memory_order_relaxed) | 1u;
    atomico(cabecera.reservado).store(indice + 1, std::memory_order_release);
    atomico(r.secuencia).store(impar, std::memory_order_release);
    interno::barrera_liberar();
    atomico(r.clave).store(clave, std::memory_order_relaxed);
    interno::escribir_palabras(r, ancho, fila);
    atomico(r.usada).store(1, std::memory_order_relaxed);
    atomico(r.secuencia).store(impar + 1, std::memory_order_release);
    atomico(cabecera.reservado).store(0, std::memory_order_release);
}

// Dónde va una fila: la ranura elegida y su índice global, o ninguna si la fila ya estaba (y
// entonces solo se ha marcado).
struct Eleccion {
    Ranura* ranura;
    std::uint64_t indice;
};

Eleccion elegir(CacheFilas& c, std::uint32_t id) {
    const std::uint64_t k = conjunto_de(id, c.num_conjuntos);
    Conjunto& conjunto = c.conjuntos[k];
    if (Ranura* presente = ranura_con_clave(conjunto, std::uint64_t{id} + 1)) {
        atomico(presente->usada).store(1, std::memory_order_relaxed);
        return {nullptr, 0};
    }
    Ranura& r = ranura_libre(conjunto);
    return {&r, k * VIAS + static_cast<std::uint64_t>(&r - conjunto.ranuras)};
}

// Guarda una fila sin tocar `insertadas`; devuelve verdadero si ocupó una ranura (falso si ya
// estaba y solo se marcó).
bool guardar(CacheFilas& c, std::uint32_t id, const std::uint8_t* fila) {
    const Eleccion e = elegir(c, id);
    if (e.ranura == nullptr) return false;
    escribir_ranura(*c.encabezado, e.indice, *e.ranura, std::uint64_t{id} + 1, fila, c.ancho);
    return true;
}

// Como mucho, ids por grupo en `insertar_lote`, y a cuántos ids por delante se piden las líneas
// de su conjunto.
constexpr std::size_t GRUPO = 16;
constexpr std::size_t ADELANTO = 16;

void adelantar_conjunto(const CacheFilas& c, std::uint32_t id) {
    const Conjunto& conjunto = c.conjuntos[conjunto_de(id, c.num_conjuntos)];
    interno::adelantar_claves<1>(conjunto);
    __builtin_prefetch(&conjunto.manecilla, 1);
}

// Final del grupo que empieza en `desde`: el tramo más largo (hasta GRUPO ids y sin pasar de
// `n`) cuyos ids caen en conjuntos distintos, y por tanto no se repiten. Tiene al menos un id.
std::size_t fin_de_grupo(const CacheFilas& c, const std::uint32_t* ids, std::size_t desde, std::size_t n) {
    std::uint64_t k[GRUPO];
    const std::size_t tope = std::min(n, desde + GRUPO);
    for (std::size_t l = desde; l < tope; ++l) {
        k[l - desde] = conjunto_de(ids[l], c.num_conjuntos);
        for (std::size_t m = desde; m < l; ++m) {
            if (k[m - desde] == k[l - desde]) return l;
        }
    }
    return tope;
}

// Guarda un grupo de ids de conjuntos distintos: primero elige la ranura de cada uno y luego
// escribe las filas. El resultado es el de guardarlos uno tras otro, porque ninguno toca el
// conjunto de otro; pero así los intercambios atómicos del reloj (que esperan a que se vacíen
// las escrituras pendientes) van juntos, antes de las escrituras del grupo, y no uno por fila.
// Mientras elige, pide las líneas del conjunto del id que va ADELANTO puestos por delante.
std::uint64_t guardar_grupo(CacheFilas& c, const std::uint32_t* ids, const std::uint8_t* filas, std::size_t desde,
                            std::size_t hasta, std::size_t n) {
    Eleccion elegidas[GRUPO];
    for (std::size_t l = desde; l < hasta; ++l) {
        if (l + ADELANTO < n) adelantar_conjunto(c, ids[l + ADELANTO]);
        elegidas[l - desde] = elegir(c, ids[l]);
        if (elegidas[l - desde].ranura != nullptr) interno::adelantar_fila<1>(*elegidas[l - desde].ranura, c.ancho);
    }
    std::uint64_t nuevas = 0;
    for (std::size_t l = desde; l < hasta; ++l) {
        const Eleccion e = elegidas[l - desde];
        if (e.ranura == nullptr) continue;
        escribir_ranura(*c.encabezado, e.indice, *e.ranura, std::uint64_t{ids[l]} + 1, filas + l * c.ancho, c.ancho);
        ++nuevas;
    }
    return nuevas;
}

}  // namespace

void insertar_fila(CacheFilas& c, std::uint32_t id, const std::uint8_t* fila) {
    if (c.conjuntos == nullptr) return;
    if (guardar(c, id, fila)) atomico(c.encabezado->insertadas).fetch_add(1, std::memory_order_relaxed);
}

void insertar_lote(CacheFilas& c, const std::uint32_t* ids, const std::uint8_t* filas, std::size_t n) {
    if (c.conjuntos == nullptr || n == 0) return;
    // Por grupos de conjuntos distintos, en orden. `insertadas` se suma una vez al final: una
    // suma atómica por fila esperaría cada vez a que se vaciaran las escrituras pendientes.
    for (std::size_t l = 0; l < std::min(n, ADELANTO); ++l) adelantar_conjunto(c, ids[l]);
    std::uint64_t nuevas = 0;
    for (std::size_t desde = 0; desde < n;) {
        const std::size_t hasta = fin_de_grupo(c, ids, desde, n);
        nuevas += guardar_grupo(c, ids, filas, desde, hasta, n);
        desde = hasta;
    }
    if (nuevas != 0) atomico(c.encabezado->insertadas).fetch_add(nuevas, std::memory_order_relaxed);
}

}  // namespace zelvar
