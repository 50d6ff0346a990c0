// Conexión con Redis (hiredis) con dueño único.
#pragma once

#include <hiredis.h>

#include <memory>
#include <string>

namespace zelvar::comparacion {

struct BorrarContextoRedis {
    void operator()(redisContext* c) const { redisFree(c); }
};
struct BorrarRespuestaRedis {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using ConexionRedis = std::unique_ptr<redisContext, BorrarContextoRedis>;
using RespuestaRedis = std::unique_ptr<redisReply, BorrarRespuestaRedis>;

// Conecta con "unix:<ruta>" o "host:puerto". Falla con std::runtime_error con el motivo.
ConexionRedis conectar_redis(const std::string& direccion);

// Lee la siguiente respuesta de la conexión. Falla con std::runtime_error si la conexión falla.
RespuestaRedis leer_respuesta(redisContext* c);

}  // namespace zelvar::comparacion
