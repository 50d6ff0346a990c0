// El escritor único (el agente): guardar filas con desalojo por reloj.
#include "cliente/cache/acceso_atomico.hpp"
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

}  // namespace

void insertar_fila(CacheFilas& c, std::uint32_t id, const std::uint8_t* fila) {
    if (c.conjuntos == nullptr) return;
    const std::uint64_t k = conjunto_de(id, c.num_conjuntos);
    Conjunto& conjunto = c.conjuntos[k];
    const std::uint64_t clave = std::uint64_t{id} + 1;
    if (Ranura* presente = ranura_con_clave(conjunto, clave)) {
        atomico(presente->usada).store(1, std::memory_order_relaxed);
        return;
    }
    Ranura& r = ranura_libre(conjunto);
    const auto via = static_cast<std::uint64_t>(&r - conjunto.ranuras);
    escribir_ranura(*c.encabezado, k * VIAS + via, r, clave, fila, c.ancho);
    atomico(c.encabezado->insertadas).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace zelvar
