// Redis: las filas guardadas con el id en decimal como clave, cargadas con MSET y pedidas con
// MGET, por un socket Unix o por TCP.
#include "comparacion/sistemas.hpp"

#include <hiredis.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "comparacion/plan.hpp"

namespace zelvar::comparacion {
namespace {

// These deleters let `unique_ptr` call `redisFree` or `freeReplyObject` when a connection or reply
// goes out of scope, including when an exception is thrown.
struct BorrarContextoRedis {
    void operator()(redisContext* c) const { redisFree(c); }
};
struct BorrarRespuestaRedis {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using ConexionRedis = std::unique_ptr<redisContext, BorrarContextoRedis>;
using RespuestaRedis = std::unique_ptr<redisReply, BorrarRespuestaRedis>;

// Conecta con "unix:<ruta>" o "host:puerto". Falla con std::runtime_error con el motivo.
ConexionRedis conectar_redis(const std::string& texto) {
    const Direccion d = leer_direccion(texto);
    // An empty `d.ruta` selects TCP with `d.host` and `d.puerto`; otherwise the connection uses
    // the Unix socket at `d.ruta`.
    ConexionRedis c(d.ruta.empty() ? redisConnect(d.host.c_str(), d.puerto) : redisConnectUnix(d.ruta.c_str()));
    if (!c) throw std::runtime_error("sin memoria para conectar con Redis");
    // hiredis reports a failed connection in `c->err` and `errstr`, not with a null context, so
    // both checks are needed.
    if (c->err != 0) throw std::runtime_error("no se conecta con Redis en " + texto + ": " + c->errstr);
    return c;
}

// Lee la siguiente respuesta de la conexión. Falla con std::runtime_error si la conexión falla.
RespuestaRedis leer_respuesta(redisContext* c) {
    void* r = nullptr;
    // `redisGetReply` first flushes the pending output buffer, so this is what actually sends the
    // commands appended by `pedir` or `pedir_mset`.
    if (redisGetReply(c, &r) != REDIS_OK || r == nullptr) throw std::runtime_error(std::string("Redis: ") + c->errstr);
    return RespuestaRedis(static_cast<redisReply*>(r));
}

// Cada lote va en dos MGET de media lista que se mandan juntos: Redis atiende el segundo
// mientras el cliente lee la respuesta del primero.
constexpr std::size_t PARTES = 2;

class SistemaRedis final : public Sistema {
public:
    SistemaRedis(const std::string& direccion, std::uint32_t ancho) : conexion_(conectar_redis(direccion)), ancho_(ancho) {}

    void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) override {
        // This rounds up: 5 ids give `parte` 3 and requests of 3 and 2 ids, and 1 id gives a
        // single request. With no ids, `parte` is 0, so nothing is sent and nothing is read.
        const std::size_t parte = (ids.size() + PARTES - 1) / PARTES;
        for (std::size_t p = 0; p * parte < ids.size(); ++p) {
            pedir(ids.subspan(p * parte, std::min(parte, ids.size() - p * parte)));
        }
        for (std::size_t p = 0; p * parte < ids.size(); ++p) {
            const std::size_t n = std::min(parte, ids.size() - p * parte);
            // Replies come back in the order the commands were appended, so part `p` starts at row
            // `p × parte` of `destino`.
            colocar(leer_respuesta(conexion_.get()), n, destino + p * parte * ancho_);
        }
    }

private:
    // Deja en el búfer de salida un MGET con las claves de `ids` (se manda al leer la respuesta).
    void pedir(std::span<const std::int64_t> ids) {
        // Each key gets a fixed slot of LARGO_MAXIMO_CLAVE bytes. hiredis formats the command into
        // its output buffer when it is appended, so the second part can reuse `claves_` without
        // changing the first part.
        claves_.resize(ids.size() * LARGO_MAXIMO_CLAVE);
        argumentos_.assign(1, "MGET");
        largos_.assign(1, 4);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            char* clave = claves_.data() + i * LARGO_MAXIMO_CLAVE;
            argumentos_.push_back(clave);
            // Keys carry no terminating zero, so every argument goes with its explicit length.
            largos_.push_back(escribir_clave(static_cast<std::uint32_t>(ids[i]), clave));
        }
        if (redisAppendCommandArgv(conexion_.get(), static_cast<int>(argumentos_.size()), argumentos_.data(),
                                   largos_.data()) != REDIS_OK) {
            throw std::runtime_error("Redis: no se puede preparar MGET");
        }
    }

    void colocar(const RespuestaRedis& r, std::size_t n, std::uint8_t* destino) const {
        if (r->type != REDIS_REPLY_ARRAY || r->elements != n) throw std::runtime_error("Redis: respuesta inesperada a MGET");
        for (std::size_t i = 0; i < n; ++i) {
            const redisReply* e = r->element[i];
            // A key missing from Redis comes back as a nil element, which fails the type check
            // here.
            if (e->type != REDIS_REPLY_STRING || e->len != ancho_) throw std::runtime_error("Redis: falta una fila");
            std::memcpy(destino + i * ancho_, e->str, ancho_);
        }
    }

    ConexionRedis conexion_;
    std::uint32_t ancho_;
    std::vector<char> claves_;
    std::vector<const char*> argumentos_;
    std::vector<std::size_t> largos_;
};

// Up to 16 MSET commands of 512 rows each (8192 rows) are appended before any reply is read.
constexpr std::uint64_t FILAS_POR_MSET = 512;
constexpr int MSET_EN_VUELO = 16;

// Only an error reply fails; a reply of any other type counts as success.
void esperar_ok(redisContext* c) {
    const RespuestaRedis r = leer_respuesta(c);
    if (r->type == REDIS_REPLY_ERROR) throw std::runtime_error(std::string("Redis: ") + r->str);
}

// Deja preparado un MSET con las filas de `ids`.
void pedir_mset(redisContext* c, const TablaProyectada& t, std::span<const std::uint32_t> ids) {
    std::vector<char> claves(ids.size() * LARGO_MAXIMO_CLAVE);
    std::vector<const char*> argumentos{"MSET"};
    std::vector<std::size_t> largos{4};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t id = ids[i];
        char* clave = claves.data() + i * LARGO_MAXIMO_CLAVE;
        largos.push_back(escribir_clave(id, clave));
        argumentos.push_back(clave);
        // `t.fila` throws for an id outside the table. The value points straight into the mapped
        // file, with the table width as its length.
        argumentos.push_back(reinterpret_cast<const char*>(t.fila(id)));
        largos.push_back(t.tabla.ancho);
    }
    if (redisAppendCommandArgv(c, static_cast<int>(argumentos.size()), argumentos.data(), largos.data()) != REDIS_OK) {
        throw std::runtime_error("Redis: no se puede preparar MSET");
    }
}

}  // namespace

std::unique_ptr<Sistema> sistema_redis(const std::string& direccion, std::uint32_t ancho) {
    return std::make_unique<SistemaRedis>(direccion, ancho);
}

void cargar_redis(const std::string& direccion, const std::string& ruta_tabla, const std::vector<std::uint32_t>& ids) {
    const TablaProyectada t = proyectar_tabla(ruta_tabla, Acceso::al_azar);
    const ConexionRedis c = conectar_redis(direccion);
    int en_vuelo = 0;
    // For example, 1000 ids become an MSET of 512 rows and one of 488.
    for (std::size_t i = 0; i < ids.size(); i += FILAS_POR_MSET) {
        pedir_mset(c.get(), t, std::span(ids).subspan(i, std::min<std::size_t>(FILAS_POR_MSET, ids.size() - i)));
        if (++en_vuelo == MSET_EN_VUELO) {
            // Reading the first reply flushes all the queued MSET commands, then each of their
            // replies is consumed in turn.
            for (; en_vuelo > 0; --en_vuelo) esperar_ok(c.get());
        }
    }
    // Collects the replies of the last group of fewer than 16 commands.
    for (; en_vuelo > 0; --en_vuelo) esperar_ok(c.get());
    // DBSIZE is sent after every MSET on the same connection, so its count only matches when the
    // database started empty and the ids are distinct.
    if (redisAppendCommand(c.get(), "DBSIZE") != REDIS_OK) throw std::runtime_error("Redis: no se puede preparar DBSIZE");
    const RespuestaRedis r = leer_respuesta(c.get());
    if (r->type != REDIS_REPLY_INTEGER || static_cast<std::uint64_t>(r->integer) != ids.size()) {
        throw std::runtime_error("Redis no tiene todas las filas después de cargarlas");
    }
}

}  // namespace zelvar::comparacion
