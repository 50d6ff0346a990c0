// Los ids que piden los procesos de medida: lotes de 4096, uniformes o sesgados (Zipf).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelvar::comparacion {

// Filas de cada petición, en todos los sistemas.
inline constexpr std::size_t FILAS_POR_LOTE = 4096;
// Los rangos de Zipf se sacan sobre cien millones de filas y luego se pliegan sobre la tabla.
inline constexpr std::uint64_t RANGOS_ZIPF = 100'000'000;
inline constexpr double EXPONENTE_ZIPF = 1.0;

enum class Distribucion { uniforme, zipf };

// "uniforme" o "zipf".
std::string_view nombre_de(Distribucion d);

// `cuantos` índices en [0, universo) (universo de 1 a 2^32): uniformes, o rangos de Zipf
// (s = EXPONENTE_ZIPF sobre RANGOS_ZIPF) plegados módulo `universo` y esparcidos por una
// permutación afín, para que las filas calientes no queden juntas. La misma semilla da los
// mismos índices. Falla con std::invalid_argument si `universo` está fuera de rango.
std::vector<std::uint32_t> generar_indices(Distribucion d, std::uint64_t universo, std::size_t cuantos,
                                           std::uint64_t semilla);

// Las posiciones [0, n) en el orden de una permutación afín de semilla `semilla`: un recorrido
// de la tabla en el que ninguna fila se repite hasta haberlas dado todas.
std::vector<std::uint32_t> recorrido_sin_repetir(std::uint64_t n, std::uint64_t semilla);

}  // namespace zelvar::comparacion
