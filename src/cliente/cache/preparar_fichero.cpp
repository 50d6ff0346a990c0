#include "cliente/cache/preparar_fichero.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cliente/cache/acceso_atomico.hpp"
#include "comun/entero.hpp"

namespace zelvar::interno {
namespace {

constexpr std::uint64_t CONJUNTOS_POR_TANDA = 1024;  // 1,4 MiB por lectura

std::uint64_t desplazamiento_de(std::uint64_t conjunto) { return sizeof(CabeceraCache) + sizeof(Conjunto) * conjunto; }

// Primer conjunto >= `desde` que puede tener datos: los huecos del fichero se leen como ceros y
// no tienen nada que reparar. Devuelve `num_conjuntos` si no queda ninguno.
std::uint64_t siguiente_con_datos(int fd, std::uint64_t desde, std::uint64_t num_conjuntos) {
    const off_t datos = ::lseek(fd, static_cast<off_t>(desplazamiento_de(desde)), SEEK_DATA);
    if (datos < 0) return errno == ENXIO ? num_conjuntos : desde;  // sin soporte: se lee todo
    const std::uint64_t conjunto = (static_cast<std::uint64_t>(datos) - sizeof(CabeceraCache)) / sizeof(Conjunto);
    return std::max(desde, conjunto);
}

// La ranura queda vacía y estable: un lector que adquiera la nueva secuencia par ve ya la clave 0.
void vaciar_impar(Ranura& r, std::uint32_t secuencia) {
    atomico(r.clave).store(0, std::memory_order_relaxed);
    atomico(r.secuencia).store(secuencia + 1, std::memory_order_release);
}

void reparar_ranura(Ranura& r) {
    const std::uint32_t q = atomico(r.secuencia).load(std::memory_order_relaxed);
    if (q % 2 != 0) vaciar_impar(r, q);
}

void reparar_conjunto(Conjunto& conjunto) {
    for (Ranura& r : conjunto.ranuras) reparar_ranura(r);
}

// Repara `cuantos` conjuntos desde `primero` mirando solo sus palabras de secuencia en la copia
// leída con pread, que no toca las páginas del mapeo (recorrerlas por el mapeo cuesta un fallo por
// página); si la lectura falla, se miran por el mapeo.
void reparar_tanda(int fd, Conjunto* conjuntos, std::uint64_t primero, std::uint64_t cuantos,
                   std::vector<std::uint8_t>& tanda) {
    if (!leer_entero_en(fd, tanda.data(), cuantos * sizeof(Conjunto), desplazamiento_de(primero)).entero) {
        for (std::uint64_t i = 0; i < cuantos; ++i) reparar_conjunto(conjuntos[primero + i]);
        return;
    }
    for (std::uint64_t i = 0; i < cuantos; ++i) {
        for (std::uint32_t j = 0; j < VIAS; ++j) {
            std::uint32_t q;
            std::memcpy(&q, tanda.data() + i * sizeof(Conjunto) + j * sizeof(Ranura), sizeof(q));
            if (q % 2 != 0) vaciar_impar(conjuntos[primero + i].ranuras[j], q);
        }
    }
}

// Vacía una ranura sin que un lector que aún tenga el fichero mapeado pueda aceptar una mezcla:
// secuencia impar, barrera, ceros, y al final la secuencia 0 con liberación.
void vaciar_ranura(Ranura& r) {
    const std::uint32_t q = atomico(r.secuencia).load(std::memory_order_relaxed);
    atomico(r.secuencia).store(q | 1u, std::memory_order_relaxed);
    barrera_liberar();
    atomico(r.clave).store(0, std::memory_order_relaxed);
    atomico(r.usada).store(0, std::memory_order_relaxed);
    std::uint64_t* palabras = reinterpret_cast<std::uint64_t*>(r.fila);
    for (std::size_t i = 0; i < PALABRAS_FILA; ++i) atomico(palabras[i]).store(0, std::memory_order_relaxed);
    std::memset(r.reservado, 0, sizeof(r.reservado));
    atomico(r.secuencia).store(0, std::memory_order_release);
}

// Mira la secuencia de todas las ranuras. Solo hace falta si la marca de la cabecera no es de fiar.
void recorrer_todo(int fd, Conjunto* conjuntos, std::uint64_t num_conjuntos) {
    std::vector<std::uint8_t> tanda(std::min(CONJUNTOS_POR_TANDA, num_conjuntos) * sizeof(Conjunto));
    std::uint64_t k = siguiente_con_datos(fd, 0, num_conjuntos);
    while (k < num_conjuntos) {
        const std::uint64_t cuantos = std::min(CONJUNTOS_POR_TANDA, num_conjuntos - k);
        reparar_tanda(fd, conjuntos, k, cuantos, tanda);
        k = siguiente_con_datos(fd, k + cuantos, num_conjuntos);
    }
}

bool perforar_conjuntos(int fd, std::uint64_t num_conjuntos) {
    const auto desde = static_cast<off_t>(desplazamiento_de(0));
    const auto bytes = static_cast<off_t>(sizeof(Conjunto) * num_conjuntos);
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, desde, bytes) == 0;
}

}  // namespace

bool cabecera_propia(CabeceraCache& h, std::uint64_t huella, std::uint64_t num_conjuntos, std::uint32_t ancho) {
    return magia_valida(h) && atomico(h.huella).load(std::memory_order_relaxed) == huella &&
           atomico(h.num_conjuntos).load(std::memory_order_relaxed) == num_conjuntos &&
           atomico(h.ancho).load(std::memory_order_relaxed) == ancho &&
           atomico(h.vias).load(std::memory_order_relaxed) == VIAS;
}

void reparar_impares(int fd, CabeceraCache& h, Conjunto* conjuntos, std::uint64_t num_conjuntos) {
    const std::uint64_t marca = atomico(h.reservado).load(std::memory_order_relaxed);
    if (marca == 0) return;
    if (marca <= num_conjuntos * VIAS) {
        reparar_ranura(conjuntos[(marca - 1) / VIAS].ranuras[(marca - 1) % VIAS]);
    } else {
        recorrer_todo(fd, conjuntos, num_conjuntos);
    }
    // La ranura queda par antes de borrar la marca: si este agente muere aquí, el siguiente repite.
    atomico(h.reservado).store(0, std::memory_order_release);
}

void vaciar_ranuras(Conjunto* conjuntos, std::uint64_t num_conjuntos) {
    for (std::uint64_t k = 0; k < num_conjuntos; ++k) {
        for (Ranura& r : conjuntos[k].ranuras) vaciar_ranura(r);
        atomico(conjuntos[k].manecilla).store(0, std::memory_order_relaxed);
        std::memset(conjuntos[k].reservado, 0, sizeof(conjuntos[k].reservado));
    }
}

void inicializar(int fd, bool ya_a_cero, CabeceraCache& h, Conjunto* conjuntos, std::uint64_t num_conjuntos,
                 std::uint64_t huella, std::uint32_t ancho) {
    borrar_magia(h);
    // En tmpfs, perforar el rango de los conjuntos los deja a cero sin tocar ni reservar páginas;
    // si el sistema de ficheros no lo admite, se vacían ranura a ranura.
    if (!ya_a_cero && !perforar_conjuntos(fd, num_conjuntos)) vaciar_ranuras(conjuntos, num_conjuntos);
    atomico(h.aciertos).store(0, std::memory_order_relaxed);
    atomico(h.fallos).store(0, std::memory_order_relaxed);
    atomico(h.insertadas).store(0, std::memory_order_relaxed);
    // Los clientes leen estos campos con cargas atómicas tras adquirir `magia`, que va la última.
    atomico(h.reservado).store(0, std::memory_order_relaxed);
    atomico(h.huella).store(huella, std::memory_order_relaxed);
    atomico(h.num_conjuntos).store(num_conjuntos, std::memory_order_relaxed);
    atomico(h.ancho).store(ancho, std::memory_order_relaxed);
    atomico(h.vias).store(VIAS, std::memory_order_relaxed);
    escribir_magia(h);
}

}  // namespace zelvar::interno
