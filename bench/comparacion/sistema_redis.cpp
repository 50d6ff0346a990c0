// Redis: las filas guardadas con el id en decimal como clave, pedidas con MGET.
#include <cstring>
#include <stdexcept>
#include <vector>

#include "comparacion/claves.hpp"
#include "comparacion/redis.hpp"
#include "comparacion/sistemas.hpp"

namespace zelvar::comparacion {
namespace {

// Cada lote va en dos MGET de media lista que se mandan juntos: Redis atiende el segundo
// mientras el cliente lee la respuesta del primero.
constexpr std::size_t PARTES = 2;

class SistemaRedis final : public Sistema {
public:
    SistemaRedis(const std::string& direccion, std::uint32_t ancho) : conexion_(conectar_redis(direccion)), ancho_(ancho) {}

    void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) override {
        const std::size_t parte = (ids.size() + PARTES - 1) / PARTES;
        for (std::size_t p = 0; p * parte < ids.size(); ++p) {
            pedir(ids.subspan(p * parte, std::min(parte, ids.size() - p * parte)));
        }
        for (std::size_t p = 0; p * parte < ids.size(); ++p) {
            const std::size_t n = std::min(parte, ids.size() - p * parte);
            colocar(leer_respuesta(conexion_.get()), n, destino + p * parte * ancho_);
        }
    }

private:
    // Deja en el búfer de salida un MGET con las claves de `ids` (se manda al leer la respuesta).
    void pedir(std::span<const std::int64_t> ids) {
        claves_.resize(ids.size() * LARGO_MAXIMO_CLAVE);
        argumentos_.assign(1, "MGET");
        largos_.assign(1, 4);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            char* clave = claves_.data() + i * LARGO_MAXIMO_CLAVE;
            argumentos_.push_back(clave);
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

}  // namespace

std::unique_ptr<Sistema> sistema_redis(const std::string& direccion, std::uint32_t ancho) {
    return std::make_unique<SistemaRedis>(direccion, ancho);
}

}  // namespace zelvar::comparacion
