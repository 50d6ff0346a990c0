/*
 * Writes sample tables through escribir_tabla and regenerates the rows expected from them.
 * TablaMuestra keeps the path, size and seed used to write the file, and fila recomputes row f
 * from that seed with fila_reproducible. Tests can therefore check server output without reading
 * the file back.
 */
#include "servidor/entorno_prueba.hpp"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"

namespace zelvar::prueba {

std::vector<std::uint8_t> TablaMuestra::fila(std::uint64_t f) const {
    std::vector<std::uint8_t> v(ancho);
    fila_reproducible(semilla, f, v.data(), ancho);
    return v;
}

TablaMuestra escribir_muestra(const std::string& directorio, const std::string& nombre,
                              std::uint64_t filas, std::uint32_t ancho,
                              std::uint64_t filas_por_trozo, std::uint64_t semilla) {
    TablaMuestra t{directorio + "/" + nombre, filas, ancho, semilla};
    OpcionesTabla o;
    o.filas = filas;
    o.ancho = ancho;
    o.filas_por_trozo = filas_por_trozo;
    o.semilla = semilla;
    escribir_tabla(t.ruta, o);
    return t;
}

}  // namespace zelvar::prueba
