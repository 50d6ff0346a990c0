// El límite: una copia por fila desde un arreglo corriente en memoria, con todas las filas de la
// tabla una tras otra.
#include "comparacion/sistemas.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "comun/errores.hpp"

namespace zelvar::comparacion {
namespace {

// Copia `n` bytes de `origen` (desde `desde`) a `destino` (desde `hacia`), en trozos de 8 MiB.
void copiar_tramo(int origen, std::uint64_t desde, int destino, std::uint64_t hacia, std::uint64_t n) {
    // An 8 MiB buffer (8 << 20 bytes) bounds memory use whatever the table size.
    std::vector<char> bloque(8u << 20);
    while (n > 0) {
        const std::size_t pedir = static_cast<std::size_t>(std::min<std::uint64_t>(n, bloque.size()));
        const ssize_t leidos = ::pread(origen, bloque.data(), pedir, static_cast<off_t>(desde));
        // Zero bytes read means the file ended before n bytes were copied; a negative value is a
        // read error.
        if (leidos <= 0) throw std::runtime_error("lectura corta de la tabla");
        const auto k = static_cast<std::size_t>(leidos);
        // A partial or failed write throws, with errno in the message.
        if (::pwrite(destino, bloque.data(), k, static_cast<off_t>(hacia)) != leidos) {
            throw std::runtime_error("no cabe el arreglo en memoria: " + texto_de_error(errno));
        }
        desde += k;
        hacia += k;
        n -= k;
    }
}

// Proyecta el arreglo ya lleno, con las páginas cargadas.
class SistemaArreglo final : public Sistema {
public:
    // The memfd's filas × ancho bytes are mapped preloaded, so the pages are in memory before the
    // first traer.
    explicit SistemaArreglo(const ArregloFilas& a)
        : proyeccion_(a.memoria.get(), a.filas * a.ancho, "el arreglo", Acceso::precargado), filas_(a.filas), ancho_(a.ancho) {}

    void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) override {
        const std::uint8_t* base = proyeccion_.datos();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto fila = static_cast<std::uint64_t>(ids[i]);
            // The cast to unsigned turns a negative id into a huge value, so this single check
            // rejects both cases; for example, -1 becomes 2^64 − 1.
            if (fila >= filas_) throw std::runtime_error("id fuera de la tabla");
            std::memcpy(destino + i * ancho_, base + fila * ancho_, ancho_);
        }
    }

private:
    Proyeccion proyeccion_;
    std::uint64_t filas_;
    std::uint32_t ancho_;
};

}  // namespace

ArregloFilas cargar_arreglo(const std::string& ruta_tabla) {
    const Tabla t = leer_tabla(ruta_tabla);
    const Descriptor fichero = abrir_lectura(ruta_tabla);
    // The rows live in an anonymous memory file that SistemaArreglo later maps.
    ArregloFilas a{Descriptor(::memfd_create("zelvar-arreglo", MFD_CLOEXEC)), t.filas, t.ancho};
    // The file is sized for all rows back to back; for example, 1000 rows of 128 bytes give 128000
    // bytes.
    if (!a.memoria.valido() || ::ftruncate(a.memoria.get(), static_cast<off_t>(t.filas * t.ancho)) != 0) {
        throw std::runtime_error("no se puede reservar el arreglo: " + texto_de_error(errno));
    }
    std::uint64_t fila = 0;
    for (const Trozo& trozo : t.trozos) {
        const auto filas = static_cast<std::uint64_t>(trozo.filas);
        // Each chunk lands right after the previous one, so a row's position in the array equals
        // its id.
        copiar_tramo(fichero.get(), trozo.desplazamiento, a.memoria.get(), fila * t.ancho, filas * t.ancho);
        fila += filas;
    }
    // Without this check, rows beyond the chunks' sum would stay zero-filled after ftruncate.
    if (fila != t.filas) throw std::runtime_error("los trozos de " + ruta_tabla + " no suman sus filas");
    return a;
}

std::unique_ptr<Sistema> sistema_arreglo(const ArregloFilas& arreglo) { return std::make_unique<SistemaArreglo>(arreglo); }

}  // namespace zelvar::comparacion
