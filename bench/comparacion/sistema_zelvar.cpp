// zelvar visto por un proceso cualquiera: libzelvar y su Cliente.
#include <zelvar/zelvar.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "comparacion/sistemas.hpp"

namespace zelvar::comparacion {
namespace {

// Frees the client with `destruir_cliente` when the `unique_ptr` releases it.
struct BorrarCliente {
    void operator()(Cliente* c) const { destruir_cliente(c); }
};

class SistemaZelvar final : public Sistema {
public:
    explicit SistemaZelvar(const std::string& direccion) {
        char error[512] = {};
        // `crear_cliente` writes its failure reason into `error`, which then goes into the
        // exception message.
        cliente_.reset(crear_cliente(direccion.c_str(), error, sizeof error));
        if (!cliente_) throw std::runtime_error("libzelvar no conecta con " + direccion + ": " + error);
        (void)info_tabla(cliente_.get(), &filas_, nullptr, nullptr, nullptr);  // siempre devuelve 0
    }

    void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) override {
        char error[512] = {};
        // `filas_`, read once in the constructor, is passed together with 0 on every call.
        const int r = traer_filas(cliente_.get(), ids.data(), ids.size(), 0, static_cast<std::int64_t>(filas_), destino,
                                  error, sizeof error);
        // Any nonzero result is a failure, and the reason is taken from `error`.
        if (r != 0) throw std::runtime_error(std::string("traer_filas falló: ") + error);
    }

    // Returning true makes `TrabajadorLotes::correr` add up the distinct ids of every batch for
    // this system.
    bool pasa_por_cache() const override { return true; }

private:
    std::unique_ptr<Cliente, BorrarCliente> cliente_;
    std::uint64_t filas_ = 0;
};

}  // namespace

std::unique_ptr<Sistema> sistema_zelvar(const std::string& direccion) { return std::make_unique<SistemaZelvar>(direccion); }

}  // namespace zelvar::comparacion
