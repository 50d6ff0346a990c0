// Tabla PLE en un fichero safetensors: carga y validación, huella y posición de cada fila.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar {

// Un trozo de la tabla: un tensor F8_E4M3 de forma [filas, ancho].
struct Trozo {
    std::int32_t indice = 0;          // índice tomado del nombre
    std::int64_t filas = 0;           // filas de este trozo
    std::uint64_t desplazamiento = 0; // posición en el fichero de su primera fila
};

// Descripción de una tabla cargada de su fichero.
struct Tabla {
    std::string cabecera;            // los N bytes de la cabecera tal como están en el fichero
    std::uint64_t inicio_datos = 0;  // N + 8
    std::uint32_t ancho = 0;         // bytes por fila, común a todos los trozos
    std::uint64_t filas_por_trozo = 0;
    std::uint64_t filas = 0;
    std::uint16_t escala = 0;        // bits del BF16 de la escala
    std::vector<Trozo> trozos;       // por índice 0..n-1
    std::string sello;               // "zelvar.sello" del __metadata__ (resumen de los datos), o vacío
    std::string contenido;           // "zelvar.contenido" del __metadata__, o vacío
};

// Claves de zelvar en el "__metadata__" de la cabecera; sus valores son cadenas.
inline constexpr const char* CLAVE_SELLO = "zelvar.sello";
inline constexpr const char* CLAVE_CONTENIDO = "zelvar.contenido";

// Abre (con abrir_fichero_tabla: solo un fichero regular, sin bloquearse) y valida el fichero
// de `ruta` y devuelve su tabla; el fichero queda cerrado al volver, con éxito o sin él. Falla con std::runtime_error y el
// mensaje del paso que falla; una cabecera JSON válida que no es un objeto lanza en cambio
// std::bad_variant_access ("std::get: wrong index for variant"). Conviene capturar std::exception.
Tabla leer_tabla(const std::string& ruta);

// Como leer_tabla, pero del fichero ya abierto en `fd` (no lo cierra); `ruta` solo sirve para
// los mensajes. Así quien sirve las filas lee la cabecera del mismo fichero que luego lee.
Tabla leer_tabla_de(int fd, const std::string& ruta);

// Huella de la tabla: FNV-1a de 64 bits de los bytes de `cabecera`.
std::uint64_t huella_de(std::string_view cabecera);

// Índice de trozo de un nombre de tensor ("….shard_<1 a 6 cifras>.weight"), o -1 si no lo es.
std::int32_t indice_de_trozo(std::string_view nombre);

// Posición en el fichero de la fila `fila` de `t`, o nada si su trozo no existe.
// No comprueba `fila` < t.filas: quien llama se mantiene en ese intervalo.
std::optional<std::uint64_t> desplazamiento_de_fila(const Tabla& t, std::uint64_t fila);

}  // namespace zelvar
