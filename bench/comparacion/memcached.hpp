// Conexión con memcached (libmemcached) con dueño único.
#pragma once

#include <libmemcached/memcached.h>

#include <memory>
#include <string>

namespace zelvar::comparacion {

struct BorrarMemcached {
    void operator()(memcached_st* m) const { memcached_free(m); }
};
using ConexionMemcached = std::unique_ptr<memcached_st, BorrarMemcached>;

// Un cliente de memcached con un único servidor en el socket Unix `ruta`.
// Falla con std::runtime_error con el motivo.
ConexionMemcached conectar_memcached(const std::string& ruta);

// Lanza std::runtime_error con `que` y el texto de `r` si `r` no es un éxito.
void comprobar_memcached(memcached_st* m, memcached_return_t r, const char* que);

}  // namespace zelvar::comparacion
