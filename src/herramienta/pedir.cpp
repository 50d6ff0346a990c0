// zelvar pedir DIRECCION ID... [--decodificar]: trae filas por libzelvar y las muestra.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comun/formatear.hpp"
#include "herramienta/analisis.hpp"
#include "herramienta/argumentos.hpp"
#include "herramienta/ordenes.hpp"
#include "tabla/f8.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

// Two lowercase digits per byte with no separators; for example, bytes 0x3a 0x05 give "3a05".
std::string en_hexadecimal(const std::uint8_t* fila, std::uint32_t ancho) {
    static constexpr char CIFRAS[] = "0123456789abcdef";
    std::string texto;
    texto.reserve(2 * ancho);
    for (std::uint32_t j = 0; j < ancho; ++j) {
        texto += CIFRAS[fila[j] >> 4];
        texto += CIFRAS[fila[j] & 0xF];
    }
    return texto;
}

// Cada valor F8_E4M3 por la escala BF16 de la tabla.
std::string en_numeros(const std::uint8_t* fila, std::uint32_t ancho, float escala) {
    std::string texto;
    for (std::uint32_t j = 0; j < ancho; ++j) {
        if (j > 0) texto += ' ';
        // The product is computed in float and only widened to double for printing.
        texto += formatear("{}", static_cast<double>(f8_e4m3_a_float(fila[j]) * escala));
    }
    return texto;
}

}  // namespace

int orden_pedir(int argc, char** argv) {
    const ResultadoOrdenes<PedidoPedir> r = analizar_pedir(argc, argv);
    if (!r.opciones) return error_de_uso("pedir", r.error);
    const PedidoPedir& p = *r.opciones;
    char razon[512] = "";
    // Owning the client with destruir_cliente releases it on every return path below.
    const std::unique_ptr<Cliente, decltype(&destruir_cliente)> cliente(
        crear_cliente(p.direccion.c_str(), razon, sizeof razon), &destruir_cliente);
    if (!cliente) {
        (void)escribir_todo(stderr, "zelvar pedir: " + std::string(razon) + "\n");  // el estado lo dice igual
        return SALIDA_FALLO;
    }
    std::uint64_t filas = 0, huella = 0;
    std::uint32_t ancho = 0;
    std::uint16_t escala = 0;
    (void)info_tabla(cliente.get(), &filas, &ancho, &escala, &huella);  // siempre 0 con un cliente creado
    // One contiguous buffer with the rows back to back; for example, 3 ids of width 4 give 12
    // bytes.
    std::vector<std::uint8_t> destino(p.ids.size() * ancho);
    // A non-zero return means failure: the reason text is printed and the command exits with
    // status 1 without printing any rows.
    if (traer_filas(cliente.get(), p.ids.data(), p.ids.size(), 0, static_cast<std::int64_t>(filas), destino.data(),
                    razon, sizeof razon) != 0) {
        (void)escribir_todo(stderr, "zelvar pedir: " + std::string(razon) + "\n");
        return SALIDA_FALLO;
    }
    std::string texto = formatear("tabla {:016x}: {} filas de {} B\n", huella, filas, ancho);
    // Row i starts at byte i*ancho, so rows print in the order the ids were given, and a repeated
    // id prints again.
    for (std::size_t i = 0; i < p.ids.size(); ++i) {
        const std::uint8_t* fila = destino.data() + i * ancho;
        texto += formatear("fila {}: {}\n", p.ids[i],
                           p.decodificar ? en_numeros(fila, ancho, bf16_a_float(escala)) : en_hexadecimal(fila, ancho));
    }
    // The status reflects whether stdout accepted the whole text.
    return escribir_todo(stdout, texto) ? SALIDA_BIEN : SALIDA_FALLO;
}

}  // namespace zelvar
