// Los ids fijos que piden las medidas, los mismos al cargar Redis y memcached que al medir:
// así los almacenes guardan justo las filas que se les van a pedir.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comparacion/fuente_lotes.hpp"
#include "comparacion/lotes.hpp"

namespace zelvar::comparacion {

// Lotes de cada conjunto fijo (128 Ki ids): más de lo que cabe en las cachés del procesador, y
// pocos para que calentar cada proceso (una vuelta entera) no se lleve la medida.
inline constexpr std::size_t LOTES_FIJOS = 32;

// Aciertos: ids de la distribución `d` tomados entre las filas `presentes` en la caché.
FuenteLotes::Secuencia ids_aciertos(Distribucion d, const std::vector<std::uint32_t>& presentes);
// Los lotes uniformes que Redis recibe en la medida de fallos.
FuenteLotes::Secuencia ids_fallos_fijos(std::uint64_t filas);
// El flujo de Zipf de la medida mixta, de `lotes` lotes; Redis recibe los LOTES_FIJOS primeros.
FuenteLotes::Secuencia ids_mixto(std::uint64_t filas, std::size_t lotes);

// Los ids distintos de todas las secuencias, en orden ascendente.
std::vector<std::uint32_t> union_de(const std::vector<FuenteLotes::Secuencia>& secuencias);

// Guarda y lee una lista de ids de 32 bits en un fichero (binario, de esta máquina).
// Fallan con std::runtime_error.
void guardar_ids(const std::string& ruta, const std::vector<std::uint32_t>& ids);
std::vector<std::uint32_t> leer_ids(const std::string& ruta);

}  // namespace zelvar::comparacion
