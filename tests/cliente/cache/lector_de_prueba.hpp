// El lector de las pruebas de concurrencia de la caché (hilos y procesos): lee filas al azar de
// un conjunto pequeño de ids, revisa entero cada acierto y cuenta lo que ve. `Cuentas` tiene los
// contadores aciertos, interrumpidas, ausentes, rotas y ajenas (atómicos o no).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cliente/cache/cache_filas.hpp"
#include "cliente/cache/filas_de_prueba.hpp"
#include "cliente/cache/lectura_fila.hpp"

namespace zelvar::prueba {

template <class Cuentas>
void contar_revision(Cuentas& cuentas, std::uint32_t id, std::uint32_t ancho, const std::uint8_t* fila) {
    switch (revisar_fila(id, ancho, fila)) {
        case Revision::buena:
            ++cuentas.aciertos;
            break;
        case Revision::rota:
            ++cuentas.rotas;
            break;
        case Revision::ajena:
            ++cuentas.ajenas;
            break;
    }
}

// Un paso del lector: avanza `x` (xorshift), lee con `leer_fila` uno de los `filas_distintas` ids
// y lo cuenta; con `tambien_lote`, busca además un lote de 40 ids (más de un grupo de la búsqueda
// por lotes) y vuelve a leer el mismo id con `buscar_fila`. Filas de hasta 160 bytes.
template <class Cuentas>
void paso_de_lector(const CacheFilas& c, std::uint32_t& x, std::uint32_t filas_distintas, bool tambien_lote,
                    Cuentas& cuentas) {
    constexpr std::size_t EN_LOTE = 40;
    std::uint8_t fila[ANCHO_MAXIMO_CACHE];
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const std::uint32_t id = x % filas_distintas;
    switch (interno::leer_fila(c, id, fila)) {
        case interno::Lectura::acierto:
            contar_revision(cuentas, id, c.ancho, fila);
            break;
        case interno::Lectura::interrumpida:
            ++cuentas.interrumpidas;
            break;
        case interno::Lectura::ausente:
            ++cuentas.ausentes;
            break;
    }
    if (!tambien_lote) return;
    std::uint32_t ids[EN_LOTE];
    std::uint8_t acierto[EN_LOTE];
    std::uint8_t lote[EN_LOTE * ANCHO_MAXIMO_CACHE];
    for (std::size_t l = 0; l < EN_LOTE; ++l) ids[l] = (id + 7 * static_cast<std::uint32_t>(l)) % filas_distintas;
    (void)buscar_lote(c, ids, EN_LOTE, lote, acierto);  // cada acierto se revisa abajo
    for (std::size_t l = 0; l < EN_LOTE; ++l) {
        if (acierto[l] != 0) contar_revision(cuentas, ids[l], c.ancho, lote + l * c.ancho);
    }
    if (buscar_fila(c, id, fila)) contar_revision(cuentas, id, c.ancho, fila);
}

}  // namespace zelvar::prueba
