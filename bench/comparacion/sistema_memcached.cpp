// memcached: las filas guardadas con el id en decimal como clave, cargadas con set sin respuesta y
// pedidas con un mget por lote, por un socket Unix.
#include "comparacion/sistemas.hpp"

#include <libmemcached/memcached.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvar::comparacion {
namespace {

struct BorrarMemcached {
    void operator()(memcached_st* m) const { memcached_free(m); }
};
using ConexionMemcached = std::unique_ptr<memcached_st, BorrarMemcached>;

// Lanza std::runtime_error con `que` y el texto de `r` si `r` no es un éxito.
void comprobar_memcached(memcached_st* m, memcached_return_t r, const char* que) {
    if (memcached_success(r)) return;
    throw std::runtime_error(std::string("memcached (") + que + "): " + memcached_strerror(m, r));
}

// Un cliente de memcached con un único servidor en el socket Unix `ruta`.
// Falla con std::runtime_error con el motivo.
ConexionMemcached conectar_memcached(const std::string& ruta) {
    ConexionMemcached m(memcached_create(nullptr));
    if (!m) throw std::runtime_error("sin memoria para el cliente de memcached");
    comprobar_memcached(m.get(), memcached_server_add_unix_socket(m.get(), ruta.c_str()), "servidor");
    return m;
}

// Un resultado propio (no reservado por libmemcached): memcached_fetch_result libera al terminar
// los que reserva ella, así que el que se reutiliza entre lotes debe ser de quien lo usa.
class Resultado {
public:
    explicit Resultado(memcached_st* m) {
        if (memcached_result_create(m, &r_) == nullptr) throw std::runtime_error("sin memoria para un resultado de memcached");
    }
    ~Resultado() { memcached_result_free(&r_); }
    Resultado(const Resultado&) = delete;
    Resultado& operator=(const Resultado&) = delete;
    memcached_result_st* get() { return &r_; }
    const memcached_result_st* get() const { return &r_; }

private:
    memcached_result_st r_{};
};

class SistemaMemcached final : public Sistema {
public:
    SistemaMemcached(const std::string& ruta, std::uint32_t ancho)
        : conexion_(conectar_memcached(ruta)), resultado_(conexion_.get()), ancho_(ancho) {}

    void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) override {
        preparar_claves(ids);
        comprobar_memcached(conexion_.get(),
                            memcached_mget(conexion_.get(), punteros_.data(), largos_.data(), ids.size()), "mget");
        // Con un solo servidor los valores llegan en el orden de las claves, repeticiones incluidas.
        std::size_t i = 0;
        memcached_return_t r = MEMCACHED_SUCCESS;
        while (memcached_fetch_result(conexion_.get(), resultado_.get(), &r) != nullptr) {
            colocar(i++, destino);
        }
        if (r != MEMCACHED_END && r != MEMCACHED_SUCCESS) comprobar_memcached(conexion_.get(), r, "fetch");
        if (i != ids.size()) throw std::runtime_error("memcached: faltan filas");
    }

private:
    void preparar_claves(std::span<const std::int64_t> ids) {
        claves_.resize(ids.size() * LARGO_MAXIMO_CLAVE);
        punteros_.resize(ids.size());
        largos_.resize(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            punteros_[i] = claves_.data() + i * LARGO_MAXIMO_CLAVE;
            largos_[i] = escribir_clave(static_cast<std::uint32_t>(ids[i]), claves_.data() + i * LARGO_MAXIMO_CLAVE);
        }
    }

    // El resultado que acaba de llegar es el de la clave i: se comprueba y se copia.
    void colocar(std::size_t i, std::uint8_t* destino) const {
        const memcached_result_st* r = resultado_.get();
        if (i >= largos_.size() || memcached_result_key_length(r) != largos_[i] ||
            std::memcmp(memcached_result_key_value(r), punteros_[i], largos_[i]) != 0) {
            throw std::runtime_error("memcached: falta una fila o llegó fuera de orden");
        }
        if (memcached_result_length(r) != ancho_) throw std::runtime_error("memcached: fila de otro ancho");
        std::memcpy(destino + i * ancho_, memcached_result_value(r), ancho_);
    }

    ConexionMemcached conexion_;
    Resultado resultado_;  // después de la conexión: se libera antes que ella
    std::uint32_t ancho_;
    std::vector<char> claves_;
    std::vector<const char*> punteros_;
    std::vector<std::size_t> largos_;
};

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

std::unique_ptr<Sistema> sistema_memcached(const std::string& ruta, std::uint32_t ancho) {
    return std::make_unique<SistemaMemcached>(ruta, ancho);
}


void cargar_memcached(const std::string& ruta, const std::string& ruta_tabla, const std::vector<std::uint32_t>& ids) {
    const TablaProyectada t = proyectar_tabla(ruta_tabla, Acceso::al_azar);
    const ConexionMemcached m = conectar_memcached(ruta);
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
    if (items != ids.size() || valor_stat(m.get(), "evictions") != 0) {
        throw std::runtime_error("memcached no guardó todas las filas (" + std::to_string(items) + " de " +
                                 std::to_string(ids.size()) + ")");
    }
}

}  // namespace zelvar::comparacion
