// Un cliente TCP mínimo y bloqueante para hablar con el servidor byte a byte.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "comun/descriptor.hpp"

namespace zelvar::prueba {

// Cabecera de respuesta leída a mano de sus 16 bytes (sin el código del protocolo que se prueba).
struct Respuesta {
    std::array<std::uint8_t, 4> magia{};
    std::uint16_t version = 0;
    std::uint16_t operacion = 0;
    std::uint32_t cuenta = 0;
    std::uint32_t estado = 0;
};

// Los 16 bytes de una cabecera de petición, en little-endian.
std::vector<std::uint8_t> cabecera(std::uint16_t operacion, std::uint32_t cuenta,
                                   std::uint32_t magia = 0x31454C50, std::uint16_t version = 1);
// Cabecera FILAS seguida de los ids.
std::vector<std::uint8_t> peticion_filas(const std::vector<std::uint32_t>& ids);

class ClientePrueba {
public:
    // Conecta con 127.0.0.1:`puerto`; cada recepción falla si pasa `espera` sin datos.
    explicit ClientePrueba(std::uint16_t puerto,
                           std::chrono::milliseconds espera = std::chrono::seconds(20));

    int fd() const { return fd_.get(); }
    // Todas estas lanzan std::runtime_error si el envío o la recepción fallan o se agota la espera.
    void enviar(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> recibir(std::size_t n);
    void recibir_en(std::uint8_t* destino, std::size_t n);
    Respuesta recibir_respuesta();
    // true si el servidor cerró (recv da 0) antes de mandar nada más.
    bool cerrada_por_el_servidor();
    void cerrar() { fd_.cerrar(); }

private:
    Descriptor fd_;
};

}  // namespace zelvar::prueba
