// Formato del fichero de la caché de filas: una cabecera de 64 bytes seguida de conjuntos de
// 8 ranuras. El fichero no sale nunca de la máquina: los enteros van en el orden nativo
// (little-endian en las máquinas de zelvar).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvar {

// Ranuras por conjunto.
inline constexpr std::uint32_t VIAS = 8;
// Anchura máxima de fila que cabe en una ranura, en bytes.
inline constexpr std::uint32_t ANCHO_MAXIMO_CACHE = 160;
// Los 8 bytes ASCII de `magia` de un fichero inicializado.
inline constexpr char MAGIA_CACHE[8] = {'Z', 'E', 'L', 'V', 'C', 'H', 'E', '1'};
// Capacidad máxima que se puede pedir a la caché, en filas (2^36).
inline constexpr std::uint64_t CAPACIDAD_MAXIMA_CACHE = std::uint64_t{1} << 36;

// Cabecera del fichero, en el desplazamiento 0. Los contadores se cambian solo con sumas atómicas.
// `reservado` lo usa solo el agente: la ranura que está reescribiendo, como índice global
// (conjunto × 8 + vía) + 1, o 0 si ninguna; así sabe qué reparar si el agente anterior murió a
// medias.
struct CabeceraCache {
    char magia[8];
    std::uint64_t huella;
    std::uint64_t num_conjuntos;
    std::uint32_t ancho;
    std::uint32_t vias;
    std::uint64_t aciertos;
    std::uint64_t fallos;
    std::uint64_t insertadas;
    std::uint64_t reservado;
};
static_assert(sizeof(CabeceraCache) == 64);
static_assert(offsetof(CabeceraCache, magia) == 0);
static_assert(offsetof(CabeceraCache, huella) == 8);
static_assert(offsetof(CabeceraCache, num_conjuntos) == 16);
static_assert(offsetof(CabeceraCache, ancho) == 24);
static_assert(offsetof(CabeceraCache, vias) == 28);
static_assert(offsetof(CabeceraCache, aciertos) == 32);
static_assert(offsetof(CabeceraCache, fallos) == 40);
static_assert(offsetof(CabeceraCache, insertadas) == 48);
static_assert(offsetof(CabeceraCache, reservado) == 56);

// Una ranura: `secuencia` par cuando está estable e impar mientras el agente la reescribe;
// `clave` es el id de la fila + 1 (0 = vacía); `usada` es la marca del reloj.
struct Ranura {
    std::uint32_t secuencia;
    std::uint8_t usada;
    std::uint8_t reservado[3];
    std::uint64_t clave;
    std::uint8_t fila[ANCHO_MAXIMO_CACHE];
};
static_assert(sizeof(Ranura) == 176);
static_assert(offsetof(Ranura, secuencia) == 0);
static_assert(offsetof(Ranura, usada) == 4);
static_assert(offsetof(Ranura, reservado) == 5);
static_assert(offsetof(Ranura, clave) == 8);
static_assert(offsetof(Ranura, fila) == 16);

// Un conjunto de 8 ranuras con la manecilla de su reloj; la próxima víctima es
// la ranura (`manecilla` mod 8).
struct Conjunto {
    Ranura ranuras[VIAS];
    std::uint32_t manecilla;
    std::uint8_t reservado[60];
};
static_assert(sizeof(Conjunto) == 1472);
static_assert(offsetof(Conjunto, ranuras) == 0);
static_assert(offsetof(Conjunto, manecilla) == 1408);
static_assert(offsetof(Conjunto, reservado) == 1412);

// Las palabras de 8 bytes de `fila` y `clave` quedan alineadas a 8 en el fichero mapeado:
// la cabecera, el conjunto y la ranura miden múltiplos de 8.
static_assert(sizeof(CabeceraCache) % 8 == 0 && sizeof(Conjunto) % 8 == 0 && sizeof(Ranura) % 8 == 0);
static_assert(offsetof(Ranura, fila) % 8 == 0 && ANCHO_MAXIMO_CACHE % 8 == 0);

}  // namespace zelvar
