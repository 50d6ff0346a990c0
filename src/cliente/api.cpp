// Puntos de entrada en C de libzelvar: ninguna excepción cruza esta frontera.
#include "zelvar/zelvar.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "cliente/cliente.hpp"
#include "cliente/obtener_filas.hpp"
#include "cliente/texto_acotado.hpp"

using zelvar::copiar_acotado;

extern "C" {

Cliente* crear_cliente(const char* direcciones, char* error, int tam_error) {
    try {
        std::string razon;
        auto c = zelvar::crear_cliente_interno(direcciones, razon);
        if (!c) copiar_acotado(error, tam_error, razon.c_str());
        return c.release();  // desde aquí lo posee quien llama, hasta destruir_cliente
    } catch (...) {
        copiar_acotado(error, tam_error, "error interno (sin memoria)");
        return nullptr;
    }
}

int info_tabla(Cliente* cliente, uint64_t* filas, uint32_t* ancho, uint16_t* escala, uint64_t* huella) {
    if (cliente == nullptr) return -1;
    try {
        const std::lock_guard bloqueo(cliente->mutex);
        if (filas) *filas = cliente->info.filas;
        if (ancho) *ancho = cliente->info.ancho;
        if (escala) *escala = cliente->info.escala;
        if (huella) *huella = cliente->info.huella;
        return 0;
    } catch (...) {
        return -1;  // solo si el mutex no se puede tomar
    }
}

void destruir_cliente(Cliente* cliente) {
    const std::unique_ptr<zelvar::Cliente> dueno(cliente);
}

int traer_filas(Cliente* cliente, const int64_t* ids, uint64_t cuantas, int64_t desde, int64_t hasta,
                void* destino, char* error, int tam_error) {
    auto* salida = static_cast<std::uint8_t*>(destino);
    if (cliente == nullptr) {
        copiar_acotado(error, tam_error, "cliente nulo");
        return -1;
    }
    try {
        std::string texto;
        const int r = zelvar::obtener_filas(*cliente, ids, cuantas, desde, hasta, salida, texto);
        if (r != 0) copiar_acotado(error, tam_error, texto.c_str());
        return r;
    } catch (const std::exception& e) {
        zelvar::fallo_interno(*cliente, cuantas, salida, error, tam_error, e.what());
    } catch (...) {
        zelvar::fallo_interno(*cliente, cuantas, salida, error, tam_error, nullptr);
    }
    return -1;
}

}  // extern "C"
