#include "servicio/conmutacion.hpp"

#include <array>
#include <memory>

#include "comun/registrar.hpp"
#include "cliente/enlace_del_agente.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

constexpr int TAM_RAZON = 512;

Instante periodo_red(const Agente& a) { return segundos(static_cast<std::int64_t>(a.reintento_red)); }

// Sin fichero local no hay disco que leer.
bool leer_del_disco(Agente& a, std::span<const std::uint32_t> ids, std::uint8_t* destino, OrigenFilas* origen) {
    if (origen != nullptr) *origen = OrigenFilas::disco;
    return a.disco.fd() >= 0 && a.disco.leer_filas(ids, destino);
}

// Copia el estado de conmutación en las métricas; con `cerrojo_red` tomado.
void reflejar(Agente& a) ZELVAR_REQUIERE(a.cerrojo_red) {
    a.metricas.fallos_seguidos.fijar(a.fallos_seguidos);
    a.metricas.en_disco.fijar(a.en_disco ? 1 : 0);
}

// Sin enlace, con `cerrojo_red` tomado: intenta crearlo si toca. Solo se instala un servidor de
// la misma tabla y con el mismo ancho de fila.
void intentar_enlace(Agente& a, Instante ahora) ZELVAR_REQUIERE(a.cerrojo_red) {
    // Otra conexión pudo instalar un enlace mientras esta esperaba el cerrojo: no se crea otro.
    if (a.servidor.empty() || a.cliente.load() != nullptr || ahora < a.proximo_intento) return;
    a.proximo_intento = ahora + periodo_red(a);
    std::array<char, TAM_RAZON> razon{};
    Cliente* nuevo = crear_enlace_del_agente(a.servidor.c_str(), razon.data(), TAM_RAZON);
    if (nuevo == nullptr) return;  // el motivo no se registra: se reintenta más tarde
    std::unique_ptr<Cliente, decltype(&destruir_cliente)> dueno(nuevo, &destruir_cliente);
    std::uint64_t filas = 0, huella = 0;
    std::uint32_t ancho = 0;
    std::uint16_t escala = 0;
    (void)info_tabla(nuevo, &filas, &ancho, &escala, &huella);  // siempre 0 con un cliente válido
    if (huella != a.info.huella) {
        registrar("el servidor {} sirve otra tabla ({:016x}); se sigue con el disco", a.servidor, huella);
        return;
    }
    if (ancho != a.info.ancho) {
        registrar("el servidor {} sirve la tabla con otro ancho de fila ({} B en vez de {} B); se sigue con el disco",
                  a.servidor, ancho, a.info.ancho);
        return;
    }
    a.cliente.exchange(dueno.release());
    a.metricas.ultimo_exito_red.store(ahora_monotono(), std::memory_order_relaxed);
    registrar("servidor {} disponible: se deja el disco", a.servidor);
}

void exito_de_red(Agente& a, Instante ahora, std::size_t filas) {
    a.filas_del_servidor.fetch_add(filas);
    a.metricas.ultimo_exito_red.store(ahora_monotono(), std::memory_order_relaxed);
    const Cerrojo bloqueo(a.cerrojo_red);
    if (a.en_disco) {
        registrar("la red vuelve a responder tras {} s en modo disco ({} filas leídas del disco); se deja el disco",
                  (ahora - a.desde_disco) / segundos(1), a.disco.filas_leidas.load());
    } else if (a.fallos_seguidos != 0) {
        registrar("la red vuelve a responder tras {} fallos seguidos", a.fallos_seguidos);
    }
    a.en_disco = false;
    a.fallos_seguidos = 0;
    reflejar(a);
}

bool fallo_de_red(Agente& a, Instante ahora, const char* razon, std::span<const std::uint32_t> ids,
                  std::uint8_t* destino, OrigenFilas* origen) {
    Cerrojo bloqueo(a.cerrojo_red);
    if (++a.fallos_seguidos == 1) registrar("sin servidor ({})", razon);
    reflejar(a);
    if (a.en_disco) {
        bloqueo.soltar();
        return leer_del_disco(a, ids, destino, origen);
    }
    if (a.disco.fd() >= 0 && a.fallos_seguidos >= a.fallos_para_disco) {
        a.en_disco = true;
        a.desde_disco = ahora;
        a.proximo_intento = ahora + periodo_red(a);
        registrar("{} fallos de red seguidos: se pasa al disco local ({}); la red se reintenta cada {} s",
                  a.fallos_seguidos, a.disco.ruta(), a.reintento_red);
        reflejar(a);
        bloqueo.soltar();
        return leer_del_disco(a, ids, destino, origen);
    }
    return false;
}

enum class Via { red, disco };

// Con enlace: decide, bajo `cerrojo_red`, si esta petición va por la red o por el disco.
Via elegir_via(Agente& a, Instante ahora) {
    const Cerrojo bloqueo(a.cerrojo_red);
    if (!a.en_disco) return Via::red;
    if (ahora >= a.proximo_intento) {
        a.proximo_intento = ahora + periodo_red(a);
        return Via::red;
    }
    return Via::disco;
}

}  // namespace

bool conseguir_filas(Agente& a, std::span<const std::uint32_t> ids, std::uint8_t* destino, OrigenFilas* origen) {
    const Instante ahora = a.reloj();
    if (a.cliente.load() == nullptr) {
        Cerrojo bloqueo(a.cerrojo_red);
        intentar_enlace(a, ahora);
        if (a.cliente.load() == nullptr) {
            // Sin el cerrojo: las lecturas del disco de varias conexiones van a la vez (el Disco
            // reparte sus lectores entre ellas) en vez de una detrás de otra.
            bloqueo.soltar();
            return leer_del_disco(a, ids, destino, origen);
        }
    }
    switch (elegir_via(a, ahora)) {
        case Via::red:
            break;
        case Via::disco: {
            Cerrojo bloqueo(a.cerrojo_red);
            if (!a.en_disco) return false;  // otra conexión acaba de volver a la red
            bloqueo.soltar();
            return leer_del_disco(a, ids, destino, origen);
        }
    }
    std::array<char, TAM_RAZON> razon{};
    if (pedir_por_el_enlace(a.cliente.load(), ids.data(), ids.size(), destino, razon.data(), TAM_RAZON)) {
        if (origen != nullptr) *origen = OrigenFilas::servidor;
        exito_de_red(a, ahora, ids.size());
        return true;
    }
    return fallo_de_red(a, ahora, razon.data(), ids, destino, origen);
}

}  // namespace zelvar
