// memcached: las filas guardadas con el id en decimal como clave, pedidas con un mget por lote.
#include <cstring>
#include <stdexcept>
#include <vector>

#include "comparacion/claves.hpp"
#include "comparacion/memcached.hpp"
#include "comparacion/sistemas.hpp"

namespace zelvar::comparacion {
namespace {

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

}  // namespace

std::unique_ptr<Sistema> sistema_memcached(const std::string& ruta, std::uint32_t ancho) {
    return std::make_unique<SistemaMemcached>(ruta, ancho);
}

}  // namespace zelvar::comparacion
