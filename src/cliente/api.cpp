// Puntos de entrada en C de libzelvar: ninguna excepción cruza esta frontera.
#include "zelvar/zelvar.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "cliente/cliente.hpp"
#include "cliente/enlace_del_agente.hpp"
#include "cliente/obtener_filas.hpp"
#include "cliente/texto_acotado.hpp"

using zelvar::copiar_acotado;

namespace zelvar {
namespace {

// Builds the client and hands ownership to the caller. On failure it writes the reason into
// `error`, bounded by `tam_error`, and returns null. It catches every exception, including
// allocation failures, so none crosses into C.
Cliente* crear(const char* direcciones, char* error, int tam_error, const OpcionesCliente& opciones) noexcept {
    try {
        std::string razon;
        auto c = crear_cliente_interno(direcciones, razon, opciones);
        if (!c) copiar_acotado(error, tam_error, razon.c_str());
        return c.release();  // desde aquí lo posee quien llama, hasta destruir_cliente
    } catch (...) {
        copiar_acotado(error, tam_error, "error interno (sin memoria)");
        return nullptr;
    }
}

}  // namespace

// Same as `crear_cliente`, except that the `sin_cache` option is set.
Cliente* crear_enlace_del_agente(const char* direcciones, char* error, int tam_error) noexcept {
    OpcionesCliente opciones;
    opciones.sin_cache = true;
    return crear(direcciones, error, tam_error, opciones);
}

}  // namespace zelvar

extern "C" {

Cliente* crear_cliente(const char* direcciones, char* error, int tam_error) {
    return zelvar::crear(direcciones, error, tam_error, zelvar::OpcionesCliente{});
}

// Any output pointer may be null and is then skipped. Fields are read under the client mutex.
// Returns 0, or -1 for a null client.
int info_tabla(Cliente* cliente, uint64_t* filas, uint32_t* ancho, uint16_t* escala, uint64_t* huella) {
    if (cliente == nullptr) return -1;
    try {
        const zelvar::Cerrojo bloqueo(cliente->mutex);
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
    // The `unique_ptr` deletes the client at scope end. A null pointer is a no-op.
    const std::unique_ptr<zelvar::Cliente> dueno(cliente);
}

int traer_filas_con_cuentas(Cliente* cliente, const int64_t* ids, uint64_t cuantas, int64_t desde, int64_t hasta,
                            void* destino, CuentasFilas* cuentas, char* error, int tam_error) {
    auto* salida = static_cast<std::uint8_t*>(destino);
    // Counts are zeroed first, so the caller gets defined values even on the null-client and error
    // paths.
    if (cuentas != nullptr) *cuentas = CuentasFilas{};
    if (cliente == nullptr) {
        copiar_acotado(error, tam_error, "cliente nulo");
        return -1;
    }
    try {
        std::string texto;
        const int r = zelvar::obtener_filas(*cliente, ids, cuantas, desde, hasta, salida, texto, cuentas);
        // The error text is copied only when `obtener_filas` reports failure. On success `error`
        // is left untouched.
        if (r != 0) copiar_acotado(error, tam_error, texto.c_str());
        return r;
    } catch (const std::exception& e) {
        // Exceptions go through `fallo_interno`, which receives `cuantas` and the output buffer.
        // The call then falls through to return -1.
        zelvar::fallo_interno(*cliente, cuantas, salida, error, tam_error, e.what());
    } catch (...) {
        zelvar::fallo_interno(*cliente, cuantas, salida, error, tam_error, nullptr);
    }
    return -1;
}

int traer_filas(Cliente* cliente, const int64_t* ids, uint64_t cuantas, int64_t desde, int64_t hasta,
                void* destino, char* error, int tam_error) {
    // Same as `traer_filas_con_cuentas`, with no counts requested.
    return traer_filas_con_cuentas(cliente, ids, cuantas, desde, hasta, destino, nullptr, error, tam_error);
}

int cuentas_cliente(Cliente* cliente, CuentasFilas* cuentas) {
    // Both pointers are required. Either one null gives -1 before anything is read.
    if (cliente == nullptr || cuentas == nullptr) return -1;
    try {
        *cuentas = zelvar::cuentas_de_por_vida(*cliente);
        return 0;
    } catch (...) {
        return -1;  // solo si el mutex no se puede tomar
    }
}

}  // extern "C"
