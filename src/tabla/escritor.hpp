// Escritura de tablas de muestra en un fichero safetensors, en flujo y con memoria constante.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zelvar {

struct OpcionesTabla {
    std::uint64_t filas = 0;             // al menos 1
    std::uint32_t ancho = 0;             // bytes por fila, de 1 a 1048576
    std::uint64_t filas_por_trozo = 0;   // 0 = un solo trozo con todas las filas
    std::uint64_t semilla = 0;           // las filas son fila_reproducible(semilla, fila)
    std::string prefijo = "ple";         // tensores "<prefijo>.shard_<k>.weight" y "<prefijo>.weight_scale"
};

// Escribe en `ruta` una tabla válida para leer_tabla: trozos F8_E4M3 con las filas reproducibles
// de la semilla (el último puede ser más corto) y la escala escala_reproducible(semilla).
// Escribe primero un fichero temporal junto a `ruta` y lo renombra al terminar, así que con un
// fallo `ruta` no queda a medias. `progreso` (puede estar vacío) recibe de vez en cuando
// (bytes escritos, bytes totales). Falla con std::runtime_error: opciones fuera de rango
// (también más de 1000000 trozos o una cabecera de más de 64 MiB) o error del sistema.
void escribir_tabla(const std::string& ruta, const OpcionesTabla& opciones,
                    const std::function<void(std::uint64_t, std::uint64_t)>& progreso = {});

}  // namespace zelvar
