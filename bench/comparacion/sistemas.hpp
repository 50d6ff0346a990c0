// Los sistemas que se comparan, cada uno preparado en el proceso que lo va a usar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "comparacion/arreglo_filas.hpp"
#include "comparacion/sistema.hpp"

namespace zelvar::comparacion {

// libzelvar: un Cliente de `direccion` ("unix:<socket>" del agente). Falla si no se conecta.
std::unique_ptr<Sistema> sistema_zelvar(const std::string& direccion);

// El fichero de la tabla proyectado en memoria (solo lectura, páginas adelantadas): lo que tiene
// quien proyecta el fichero en cada proceso. Falla si la tabla no se puede leer o proyectar.
std::unique_ptr<Sistema> sistema_fichero_proyectado(const std::string& ruta_tabla);

// Copia desde un arreglo anónimo con todas las filas: el límite de una recogida en memoria.
std::unique_ptr<Sistema> sistema_arreglo(const ArregloFilas& arreglo);

// Redis: MGET de las claves del lote (el id en decimal), en dos MGET seguidos sin esperar la
// respuesta del primero. `direccion`: "unix:<ruta>" o "host:puerto". Falla si no se conecta.
std::unique_ptr<Sistema> sistema_redis(const std::string& direccion, std::uint32_t ancho);

// memcached: una petición múltiple (mget) con las claves del lote, por el socket Unix `ruta`.
std::unique_ptr<Sistema> sistema_memcached(const std::string& ruta, std::uint32_t ancho);

// El límite del bucle local: por una conexión TCP a 127.0.0.1:`puerto`, cada lote manda
// 16 + 4 × ids bytes y recibe 16 + ids × ancho (los manda servidor_bucle).
std::unique_ptr<Sistema> sistema_bucle_local(std::uint16_t puerto, std::uint32_t ancho);

// Un bucle de pread por fila con `hilos` hilos que se reparten cada lote de ocho en ocho filas.
std::unique_ptr<Sistema> sistema_pread(const std::string& ruta_tabla, int hilos);

}  // namespace zelvar::comparacion
