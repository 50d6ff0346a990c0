// Agrupación de los ids de una petición: los distintos dentro del rango, ordenados, y el
// lugar de cada posición entre ellos.
#pragma once

#include <cstdint>
#include <vector>

namespace zelvar {

inline constexpr std::uint32_t NINGUNO = 0xFFFFFFFFu;

// Área de trabajo que conserva su capacidad de una llamada a otra.
struct Agrupacion {
    std::vector<std::uint32_t> pedidas;  // ids distintos con desde <= id < limite, ascendentes
    std::vector<std::uint32_t> lugar;    // por posición: índice en `pedidas`, o NINGUNO si fuera de rango
    std::vector<std::uint64_t> pares;    // (id << 32 | posición), auxiliar
    std::vector<std::uint64_t> aux;      // auxiliar de la ordenación
};

// Rellena `g` para los `cuantas` ids. Requiere desde >= 0 y cuantas < 2^32 (lanza
// std::length_error si no). Ordena por radix en lotes grandes: no hay búsqueda por posición.
void agrupar_ids(const std::int64_t* ids, std::uint64_t cuantas, std::int64_t desde, std::int64_t limite,
                 Agrupacion& g);

}  // namespace zelvar
