// La petición de filas de un Cliente: caché compartida primero, el par para el resto.
#pragma once

#include <cstdint>
#include <string>

#include "cliente/cliente.hpp"

namespace zelvar {

// Escribe en `destino` (cuantas × info.ancho bytes) la fila de cada id en su orden, con ceros
// para los ids fuera de [max(desde, 0), min(hasta, info.filas)). Devuelve 0 si escribió todas
// las posiciones (con filas, o con ceros en funcionamiento degradado) o -1 si falló (solo con
// `degradar` apagado; entonces `destino` queda a ceros). `error` recibe `ultimo_error` cuando el
// par no entregó. Puede lanzar por falta de recursos (memoria, el mutex).
// Cuenta cada posición por el origen de lo que recibió (zelvar.h, CuentasFilas), lo suma a
// `cuentas_totales` y, si `cuentas` no es nulo, lo deja ahí; con -1, o si lanza tras tomar el
// mutex, todas las posiciones van a ceros: fuera de tabla las que lo están, sin respuesta las demás.
int obtener_filas(Cliente& c, const std::int64_t* ids, std::uint64_t cuantas, std::int64_t desde,
                  std::int64_t hasta, std::uint8_t* destino, std::string& error, CuentasFilas* cuentas = nullptr);

// Las sumas de `cuentas_totales`, tomadas bajo el mutex.
CuentasFilas cuentas_de_por_vida(Cliente& c) ZELVAR_EXCLUYE(c.mutex);

}  // namespace zelvar
