#include "servidor/fuente_filas.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "comun/errores.hpp"
#include "comun/formatear.hpp"
#include "servidor/guarda_sigbus.hpp"

namespace zelvar {
namespace {

// Final del trozo que acaba más tarde en el fichero.
std::uint64_t final_de_datos(const Tabla& t) {
    std::uint64_t fin = 0;
    for (const Trozo& trozo : t.trozos) {
        fin = std::max(fin, trozo.desplazamiento + static_cast<std::uint64_t>(trozo.filas) * t.ancho);
    }
    return fin;
}

InfoTabla info_de(const Tabla& t) {
    InfoTabla i;
    i.filas = t.filas;
    i.ancho = t.ancho;
    i.escala = t.escala;
    i.reservado = 0;
    i.huella = huella_de(t.cabecera);
    return i;
}

EstadoFichero estado_o_fallo(int fd, const std::string& ruta) {
    const std::optional<EstadoFichero> e = estado_de(fd);
    if (!e) throw std::runtime_error("no se puede leer el tamaño de " + ruta);
    return *e;
}

// La proyección o la copia de los `largo` primeros bytes. La copia solo vale si el fichero no
// cambió desde que se leyó su cabecera (`referencia`) hasta acabarla.
Proyeccion proyectar(int fd, std::size_t largo, const std::string& ruta, bool en_memoria,
                     const EstadoFichero& referencia) {
    if (!en_memoria) return Proyeccion(fd, largo, ruta.c_str());
    Proyeccion copia = Proyeccion::copia_en_memoria(fd, largo, ruta.c_str());
    if (estado_de(fd) != referencia) throw std::runtime_error(ruta + " cambió mientras se copiaba en memoria");
    return copia;
}

// Lo que necesita la copia vigilada; todo trivial, porque la copia puede no terminar.
struct Copia {
    const DivisionRapida* division;
    const Tabla* tabla;
    const std::uint8_t* base;
    std::uint64_t limite;
    const std::uint32_t* ids;
    std::size_t cuenta;
    std::uint8_t* destino;
    bool incompleta;
};

// Filas por lote: se piden a memoria las de un lote entero antes de copiarlas, para que sus
// fallos de caché (filas al azar en una tabla grande) se solapen en vez de ir uno tras otro.
constexpr std::size_t FILAS_POR_LOTE = 32;
// De cada fila se anticipan como mucho sus primeros bytes; el resto lo trae el prefetcher.
constexpr std::size_t BYTES_ANTICIPADOS = 256;
constexpr std::uint64_t SIN_FILA = ~std::uint64_t{0};

// Posición de la fila `id` (la misma cuenta que desplazamiento_de_fila, con la división por
// filas_por_trozo hecha por multiplicación) si está entera dentro de los primeros `limite`
// bytes; si no, SIN_FILA.
std::uint64_t posicion(const DivisionRapida& division, const Tabla& t, std::uint64_t limite, std::uint32_t id) {
    const std::uint64_t k = division.cociente(id);
    if (k >= t.trozos.size()) return SIN_FILA;
    const std::uint64_t pos = t.trozos[k].desplazamiento + (id - k * t.filas_por_trozo) * t.ancho;
    if (pos > limite || limite - pos < t.ancho) return SIN_FILA;
    return pos;
}

void anticipar(const std::uint8_t* fila, std::size_t ancho) {
    const auto inicio = reinterpret_cast<std::uintptr_t>(fila) & ~std::uintptr_t{63};
    const auto fin = reinterpret_cast<std::uintptr_t>(fila) + std::min(ancho, BYTES_ANTICIPADOS);
    for (std::uintptr_t linea = inicio; linea < fin; linea += 64) {
        __builtin_prefetch(reinterpret_cast<const void*>(linea));
    }
}

void copiar(void* contexto) {
    Copia& c = *static_cast<Copia*>(contexto);
    const std::uint32_t ancho = c.tabla->ancho;
    std::uint64_t pos[FILAS_POR_LOTE];
    for (std::size_t lote = 0; lote < c.cuenta; lote += FILAS_POR_LOTE) {
        const std::size_t n = std::min(FILAS_POR_LOTE, c.cuenta - lote);
        for (std::size_t j = 0; j < n; ++j) {
            pos[j] = posicion(*c.division, *c.tabla, c.limite, c.ids[lote + j]);
            if (pos[j] != SIN_FILA) anticipar(c.base + pos[j], ancho);
        }
        for (std::size_t j = 0; j < n; ++j) {
            if (pos[j] == SIN_FILA) {
                c.incompleta = true;
            } else {
                std::memcpy(c.destino + (lote + j) * ancho, c.base + pos[j], ancho);
            }
        }
    }
}

}  // namespace

FuenteFilas::FuenteFilas(const std::string& ruta, bool en_memoria)
    : ruta_(ruta), fd_(abrir_fichero_tabla(ruta)), referencia_(estado_o_fallo(fd_.get(), ruta)),
      tabla_(leer_tabla_de(fd_.get(), ruta)), info_(info_de(tabla_)), en_memoria_(en_memoria),
      proyeccion_(proyectar(fd_.get(), final_de_datos(tabla_), ruta, en_memoria, referencia_)),
      division_(tabla_.filas_por_trozo) {}

std::uint64_t FuenteFilas::tamano_actual() const noexcept {
    struct stat st {};
    if (fstat(fd_.get(), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool FuenteFilas::todas_en_tabla(std::span<const std::uint32_t> ids) const noexcept {
    return std::all_of(ids.begin(), ids.end(), [&](std::uint32_t id) { return id < tabla_.filas; });
}

Lectura FuenteFilas::copiar_filas(std::span<const std::uint32_t> ids, std::uint8_t* destino,
                                  std::uint64_t tamano) const noexcept {
    if (!todas_en_tabla(ids)) return Lectura::fuera_de_tabla;
    Copia c{&division_, &tabla_, proyeccion_.datos(), std::min<std::uint64_t>(tamano, proyeccion_.largo()),
            ids.data(), ids.size(), destino, false};
    if (!copiar_con_guarda(proyeccion_.datos(), proyeccion_.largo(), copiar, &c)) {
        return Lectura::sin_origen;
    }
    return c.incompleta ? Lectura::sin_origen : Lectura::correcta;
}

Lectura FuenteFilas::revisar_filas(std::span<const std::uint32_t> ids,
                                   std::uint64_t tamano) const noexcept {
    const std::uint64_t limite = std::min<std::uint64_t>(tamano, proyeccion_.largo());
    Lectura r = Lectura::correcta;
    for (const std::uint32_t id : ids) {
        if (id >= tabla_.filas) return Lectura::fuera_de_tabla;
        if (posicion(division_, tabla_, limite, id) == SIN_FILA) r = Lectura::sin_origen;
    }
    return r;
}

}  // namespace zelvar
