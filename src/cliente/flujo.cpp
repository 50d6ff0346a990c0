// Peticiones encoladas en flujos de CUDA y su registro de errores del proceso.
#include "cliente/flujo.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "cliente/obtener_filas.hpp"
#include "cliente/texto_acotado.hpp"
#include "cliente/tras_fork.hpp"
#include "comun/mutex.hpp"
#include "comun/visible.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

// Registro de errores del proceso, compartido por todos los Clientes.
std::atomic<std::uint64_t> fallos_en_flujo{0};
Mutex cerrojo_error_en_flujo;
std::string ultimo_error_en_flujo ZELVAR_GUARDADO_POR(cerrojo_error_en_flujo);

// Inscribe el cerrojo del registro para fork() la primera vez que se usa el registro: así el hijo
// de un fork() hecho mientras otro hilo anota o lee un fallo no lo hereda tomado. false si no se
// pudo (sin memoria); se reintenta en el siguiente uso.
bool registro_inscrito_para_fork() noexcept {
    try {
        static const InscripcionFork inscripcion{cerrojo_error_en_flujo.nativo()};
        return true;
    } catch (...) {
        return false;
    }
}

LanzarFuncionHost buscar_driver() {
    void* biblioteca = ::dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (biblioteca == nullptr) biblioteca = ::dlopen("libcuda.so.1", RTLD_NOW);
    if (biblioteca == nullptr) return nullptr;
    // La biblioteca queda cargada para toda la vida del proceso: la entrada se usa hasta el final.
    return reinterpret_cast<LanzarFuncionHost>(::dlsym(biblioteca, "cuLaunchHostFunc"));
}

void anotar_fallo(const char* texto) noexcept {
    fallos_en_flujo.fetch_add(1);
    try {
        const Cerrojo bloqueo(cerrojo_error_en_flujo);
        ultimo_error_en_flujo = texto;
    } catch (...) {
        // Sin memoria para guardar el texto: la línea de abajo se escribe igualmente.
    }
    try {
        (void)std::fprintf(stderr, "zelvar: %s\n", visible(texto).c_str());
    } catch (...) {
        (void)std::fputs("zelvar: fallo de una petición en flujo (mensaje perdido: sin memoria)\n", stderr);
    }
}

// Ejecuta la petición; devuelve el texto del fallo, o vacío si fue bien.
std::string hacer_pedido(const PedidoFlujo& p) {
    try {
        std::string error;
        if (obtener_filas(*p.cliente, p.ids, p.cuantas, p.desde, p.hasta, p.destino, error) == 0) return "";
        return error.empty() ? std::string("error") : error;
    } catch (const std::exception& e) {
        fallo_interno(*p.cliente, p.cuantas, p.destino, nullptr, 0, nullptr);
        return std::string("error interno: ") + e.what();
    } catch (...) {
        fallo_interno(*p.cliente, p.cuantas, p.destino, nullptr, 0, nullptr);
        return "error interno";
    }
}

}  // namespace

Mutex& cerrojo_del_registro_de_errores() { return cerrojo_error_en_flujo; }

LanzarFuncionHost entrada_del_driver() {
    static const LanzarFuncionHost entrada = buscar_driver();  // una sola vez, segura entre hilos
    return entrada;
}

void ejecutar_pedido(void* datos) noexcept {
    auto* pedido = static_cast<PedidoFlujo*>(datos);
    std::unique_ptr<PedidoFlujo> dueno(pedido->conservar ? nullptr : pedido);
    try {
        const std::string error = hacer_pedido(*pedido);
        if (!error.empty()) anotar_fallo(error.c_str());
    } catch (...) {
        anotar_fallo("error interno");  // solo si falta memoria para el propio texto
    }
}

}  // namespace zelvar

extern "C" {

int traer_filas_en_flujo(Cliente* cliente, FlujoCuda flujo, const int64_t* ids, uint64_t cuantas, int64_t desde,
                         int64_t hasta, void* destino, int conservar, char* error, int tam_error) {
    using namespace zelvar;
    if (cliente == nullptr) {
        copiar_acotado(error, tam_error, "cliente nulo");
        return -1;
    }
    // Un pedido encolado puede anotar un fallo en el registro desde el hilo del driver.
    if (!registro_inscrito_para_fork()) {
        copiar_acotado(error, tam_error, "sin memoria para encolar");
        return -1;
    }
    const LanzarFuncionHost lanzar = entrada_del_driver();
    if (lanzar == nullptr) {
        copiar_acotado(error, tam_error, "no se encuentra cuLaunchHostFunc en libcuda.so.1");
        return -1;
    }
    std::unique_ptr<PedidoFlujo> pedido(new (std::nothrow) PedidoFlujo);
    if (!pedido) {
        copiar_acotado(error, tam_error, "sin memoria para encolar");
        return -1;
    }
    *pedido = PedidoFlujo{cliente, ids, cuantas, desde, hasta, static_cast<std::uint8_t*>(destino), conservar != 0};
    const int codigo = lanzar(flujo, &ejecutar_pedido, pedido.get());
    if (codigo == 0) {
        (void)pedido.release();  // desde aquí lo posee el trabajo encolado
        return 0;
    }
    char texto[64];
    (void)std::snprintf(texto, sizeof texto, "cuLaunchHostFunc devolvió %d", codigo);
    copiar_acotado(error, tam_error, texto);
    return -1;
}

uint64_t errores_en_flujo(char* error, int tam_error) {
    // Sin inscripción la lectura sigue igual: solo falta la protección frente a un fork() simultáneo.
    (void)zelvar::registro_inscrito_para_fork();
    try {
        const zelvar::Cerrojo bloqueo(zelvar::cerrojo_error_en_flujo);
        zelvar::copiar_acotado(error, tam_error, zelvar::ultimo_error_en_flujo.c_str());
        return zelvar::fallos_en_flujo.load();
    } catch (...) {
        zelvar::copiar_acotado(error, tam_error, "");
        return zelvar::fallos_en_flujo.load();
    }
}

}  // extern "C"
