// Carga de la tabla entera en los almacenes comparados, antes de medir.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvar::comparacion {

// Guarda en Redis (`direccion`: "unix:<ruta>" o "host:puerto"), vacío, la fila de cada id de
// `ids` (distintos) de la tabla de `ruta_tabla`, con el id en decimal como clave, y comprueba
// que quedan tantas claves como ids. Falla con std::runtime_error.
void cargar_redis(const std::string& direccion, const std::string& ruta_tabla, const std::vector<std::uint32_t>& ids);

// Lo mismo en memcached, vacío, por el socket Unix `ruta`; comprueba también que no hubo desalojos.
void cargar_memcached(const std::string& ruta, const std::string& ruta_tabla, const std::vector<std::uint32_t>& ids);

}  // namespace zelvar::comparacion
