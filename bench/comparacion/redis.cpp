/*
 * Wraps hiredis so that each connection or reply failure becomes a std::runtime_error, and the
 * context or reply is freed by its unique_ptr owner.
 */
#include "comparacion/redis.hpp"

#include <stdexcept>

#include "comparacion/direccion.hpp"

namespace zelvar::comparacion {

ConexionRedis conectar_redis(const std::string& texto) {
    const Direccion d = leer_direccion(texto);
    // An empty ruta means a host and port address; otherwise the Unix socket path is used.
    ConexionRedis c(d.ruta.empty() ? redisConnect(d.host.c_str(), d.puerto) : redisConnectUnix(d.ruta.c_str()));
    if (!c) throw std::runtime_error("sin memoria para conectar con Redis");
    if (c->err != 0) throw std::runtime_error("no se conecta con Redis en " + texto + ": " + c->errstr);
    return c;
}

RespuestaRedis leer_respuesta(redisContext* c) {
    void* r = nullptr;
    // A null reply also counts as a failure; the reason is read from the context.
    if (redisGetReply(c, &r) != REDIS_OK || r == nullptr) throw std::runtime_error(std::string("Redis: ") + c->errstr);
    return RespuestaRedis(static_cast<redisReply*>(r));
}

}  // namespace zelvar::comparacion
