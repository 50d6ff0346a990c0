/*
 * Loads table rows into Redis and memcached before measuring, reading each row directly from the
 * mapped table file. Redis receives MSET commands of up to 512 key/row pairs, pipelined 16 at a
 * time before their replies are read; afterwards DBSIZE must equal the number of ids. Memcached
 * receives one buffered, no-reply set per id, then a flush; stats must then show as many items as
 * ids and no evictions. Both throw std::runtime_error on any failure.
 */
#include "comparacion/cargar.hpp"

#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#include "comparacion/abrir_lectura.hpp"
#include "comparacion/claves.hpp"
#include "comparacion/memcached.hpp"
#include "comparacion/redis.hpp"
#include "comparacion/region.hpp"
#include "tabla/tabla.hpp"

namespace zelvar::comparacion {
namespace {

// The last MSET takes the remainder: 1300 ids give MSETs of 512, 512 and 276 rows.
constexpr std::uint64_t FILAS_POR_MSET = 512;
// Caps how many MSET replies pile up unread on the connection.
constexpr int MSET_EN_VUELO = 16;

// La tabla y su fichero proyectado, para leer las filas en orden.
struct TablaProyectada {
    Tabla tabla;
    Region region;

    const std::uint8_t* fila(std::uint64_t id) const {
        const auto d = desplazamiento_de_fila(tabla, id);
        // Rejects an id past the row count, one without an offset, or one whose row would end
        // beyond the mapping, so the returned pointer always covers tabla.ancho bytes.
        if (id >= tabla.filas || !d || *d + tabla.ancho > region.longitud()) throw std::runtime_error("fila fuera del fichero");
        return region.datos() + *d;
    }
};

TablaProyectada proyectar_tabla(const std::string& ruta) {
    return {leer_tabla(ruta), Region::proyectar_entero(abrir_lectura(ruta).get(), 0, ruta)};
}

// Reads one queued reply; an error reply becomes an exception carrying Redis's message.
void esperar_ok(redisContext* c) {
    const RespuestaRedis r = leer_respuesta(c);
    if (r->type == REDIS_REPLY_ERROR) throw std::runtime_error(std::string("Redis: ") + r->str);
}

// Deja preparado un MSET con las filas de `ids`.
void pedir_mset(redisContext* c, const TablaProyectada& t, std::span<const std::uint32_t> ids) {
    // Each key gets its own fixed slot, so every key pointer stays valid until the command is
    // appended; argumentos and largos grow in step: command name, then key and row for each id.
    std::vector<char> claves(ids.size() * LARGO_MAXIMO_CLAVE);
    std::vector<const char*> argumentos{"MSET"};
    std::vector<std::size_t> largos{4};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t id = ids[i];
        char* clave = claves.data() + i * LARGO_MAXIMO_CLAVE;
        largos.push_back(escribir_clave(id, clave));
        argumentos.push_back(clave);
        argumentos.push_back(reinterpret_cast<const char*>(t.fila(id)));
        largos.push_back(t.tabla.ancho);
    }
    // Only queues the command; its reply is read later by esperar_ok.
    if (redisAppendCommandArgv(c, static_cast<int>(argumentos.size()), argumentos.data(), largos.data()) != REDIS_OK) {
        throw std::runtime_error("Redis: no se puede preparar MSET");
    }
}

// Each call requests fresh stats from the server; a missing stat counts as 0, and the lookup's
// error is checked only after both buffers are freed.
std::uint64_t valor_stat(memcached_st* m, const char* nombre) {
    memcached_return_t r = MEMCACHED_SUCCESS;
    memcached_stat_st* stats = memcached_stat(m, nullptr, &r);
    comprobar_memcached(m, r, "stats");
    char* valor = memcached_stat_get_value(m, stats, nombre, &r);
    const std::uint64_t n = valor != nullptr ? std::strtoull(valor, nullptr, 10) : 0;
    std::free(valor);
    memcached_stat_free(m, stats);
    comprobar_memcached(m, r, nombre);
    return n;
}

}  // namespace

void cargar_redis(const std::string& direccion, const std::string& ruta_tabla, const std::vector<std::uint32_t>& ids) {
    const TablaProyectada t = proyectar_tabla(ruta_tabla);
    const ConexionRedis c = conectar_redis(direccion);
    int en_vuelo = 0;
    for (std::size_t i = 0; i < ids.size(); i += FILAS_POR_MSET) {
        pedir_mset(c.get(), t, std::span(ids).subspan(i, std::min<std::size_t>(FILAS_POR_MSET, ids.size() - i)));
        // After 16 queued MSETs, all 16 replies are read before any more are sent.
        if (++en_vuelo == MSET_EN_VUELO) {
            for (; en_vuelo > 0; --en_vuelo) esperar_ok(c.get());
        }
    }
    // Drains the replies of the last, partial group.
    for (; en_vuelo > 0; --en_vuelo) esperar_ok(c.get());
    if (redisAppendCommand(c.get(), "DBSIZE") != REDIS_OK) throw std::runtime_error("Redis: no se puede preparar DBSIZE");
    const RespuestaRedis r = leer_respuesta(c.get());
    // The count matches ids.size() only because Redis starts empty and the ids are distinct.
    if (r->type != REDIS_REPLY_INTEGER || static_cast<std::uint64_t>(r->integer) != ids.size()) {
        throw std::runtime_error("Redis no tiene todas las filas después de cargarlas");
    }
}

void cargar_memcached(const std::string& ruta, const std::string& ruta_tabla, const std::vector<std::uint32_t>& ids) {
    const TablaProyectada t = proyectar_tabla(ruta_tabla);
    const ConexionMemcached m = conectar_memcached(ruta);
    // With no reply and buffered requests, set does not wait for the server, so per-row failures
    // surface only in the final stats check.
    comprobar_memcached(m.get(), memcached_behavior_set(m.get(), MEMCACHED_BEHAVIOR_NOREPLY, 1), "noreply");
    comprobar_memcached(m.get(), memcached_behavior_set(m.get(), MEMCACHED_BEHAVIOR_BUFFER_REQUESTS, 1), "búfer");
    char clave[LARGO_MAXIMO_CLAVE];
    for (const std::uint32_t id : ids) {
        const std::size_t largo = escribir_clave(id, clave);
        comprobar_memcached(m.get(), memcached_set(m.get(), clave, largo, reinterpret_cast<const char*>(t.fila(id)),
                                                   t.tabla.ancho, 0, 0),
                            "set");
    }
    comprobar_memcached(m.get(), memcached_flush_buffers(m.get()), "flush");
    // Por la misma conexión, stats llega detrás de todos los set: cuando contesta, están hechos.
    comprobar_memcached(m.get(), memcached_behavior_set(m.get(), MEMCACHED_BEHAVIOR_NOREPLY, 0), "noreply");
    const std::uint64_t items = valor_stat(m.get(), "curr_items");
    // A nonzero eviction count fails the load even when the item count matches.
    if (items != ids.size() || valor_stat(m.get(), "evictions") != 0) {
        throw std::runtime_error("memcached no guardó todas las filas (" + std::to_string(items) + " de " +
                                 std::to_string(ids.size()) + ")");
    }
}

}  // namespace zelvar::comparacion
