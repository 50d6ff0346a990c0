// El límite del bucle local: los mismos bytes que una petición FILAS y su respuesta, por una
// conexión TCP, sin nada que buscar ni copiar al otro lado.
#include <stdexcept>
#include <vector>

#include "comparacion/proceso.hpp"
#include "comparacion/servidor_bucle.hpp"
#include "comparacion/sistemas.hpp"
#include "comun/bytes.hpp"
#include "protocolo/protocolo.hpp"

namespace zelvar::comparacion {
namespace {

class SistemaBucleLocal final : public Sistema {
public:
    SistemaBucleLocal(std::uint16_t puerto, std::uint32_t ancho) : conexion_(conectar_bucle(puerto)), ancho_(ancho) {}

    void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) override {
        peticion_.resize(TAM_CABECERA + 4 * ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            escribir_le(peticion_.data() + TAM_CABECERA + 4 * i, static_cast<std::uint32_t>(ids[i]));
        }
        std::uint8_t cabecera[TAM_CABECERA];
        if (!enviar_todo(conexion_.get(), peticion_.data(), peticion_.size()) ||
            !recibir_todo(conexion_.get(), cabecera, sizeof cabecera) ||
            !recibir_todo(conexion_.get(), destino, ids.size() * ancho_)) {
            throw std::runtime_error("el servidor del bucle cerró la conexión");
        }
    }

    bool devuelve_filas() const override { return false; }

private:
    Descriptor conexion_;
    std::uint32_t ancho_;
    std::vector<std::uint8_t> peticion_;
};

}  // namespace

std::unique_ptr<Sistema> sistema_bucle_local(std::uint16_t puerto, std::uint32_t ancho) {
    return std::make_unique<SistemaBucleLocal>(puerto, ancho);
}

}  // namespace zelvar::comparacion
