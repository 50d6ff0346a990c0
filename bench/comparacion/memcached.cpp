/*
 * Builds a libmemcached client with one Unix-socket server, and turns failed libmemcached return
 * codes into std::runtime_error.
 */
#include "comparacion/memcached.hpp"

#include <stdexcept>

namespace zelvar::comparacion {

ConexionMemcached conectar_memcached(const std::string& ruta) {
    // A null handle means creation failed, so the server is added only after that check.
    ConexionMemcached m(memcached_create(nullptr));
    if (!m) throw std::runtime_error("sin memoria para el cliente de memcached");
    comprobar_memcached(m.get(), memcached_server_add_unix_socket(m.get(), ruta.c_str()), "servidor");
    return m;
}

void comprobar_memcached(memcached_st* m, memcached_return_t r, const char* que) {
    if (memcached_success(r)) return;
    throw std::runtime_error(std::string("memcached (") + que + "): " + memcached_strerror(m, r));
}

}  // namespace zelvar::comparacion
