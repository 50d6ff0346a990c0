// Estado compartido del agente: lo que comparten todos sus hilos.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "cliente/cache/cache_filas.hpp"
#include "cliente/cliente.hpp"
#include "comun/mutex.hpp"
#include "comun/reloj.hpp"
#include "protocolo/protocolo.hpp"
#include "servicio/disco.hpp"
#include "servicio/metricas_servicio.hpp"

#include "servicio/presupuesto.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {

// Lo construye el arranque antes de crear ningún otro hilo y vive mientras el agente sirve.
// Se destruye en orden inverso: el enlace, la caché y al final el lector de disco (que para y
// espera a sus hilos). Solo se destruye cuando ningún hilo de conexión puede usarlo: el arranque
// destruye antes el reparto de las conexiones, que espera a sus hilos.
struct Agente {
    Agente() = default;
    Agente(const Agente&) = delete;
    Agente& operator=(const Agente&) = delete;
    ~Agente() { destruir_cliente(cliente.exchange(nullptr)); }

    Disco disco;
    std::string servidor;                 // direcciones del servidor; vacío si no hay
    std::int32_t fallos_para_disco = 10;  // fallos de red seguidos que pasan al disco
    std::uint64_t reintento_red = 30;     // segundos entre intentos de red en modo disco
    Mutex cerrojo_red;                    // los cuatro campos siguientes y la instalación del enlace
    std::int32_t fallos_seguidos ZELVAR_GUARDADO_POR(cerrojo_red) = 0;
    bool en_disco ZELVAR_GUARDADO_POR(cerrojo_red) = false;
    Instante desde_disco ZELVAR_GUARDADO_POR(cerrojo_red) = 0;
    Instante proximo_intento ZELVAR_GUARDADO_POR(cerrojo_red) = 0;
    std::atomic<Cliente*> cliente{nullptr};  // enlace con el servidor; se instala por intercambio atómico
    InfoTabla info{};                        // la tabla servida, tal cual se contesta a INFO
    CacheFilas cache;                        // el agente es el único que escribe filas en ella
    // Serializa las escrituras en `cache` (los lectores no lo toman, así que el asa no se puede
    // anotar como guardada: quien escribe toma este mutex, véase completar_ausentes).
    Mutex cerrojo_escritura;
    std::atomic<std::uint64_t> filas_desde_cache{0};
    std::atomic<std::uint64_t> filas_del_servidor{0};
    MetricasServicio metricas;     // contadores para /metrics (atómicos relajados)

    // Bytes de ids y de respuestas que todas las conexiones juntas retienen a la vez.
    Presupuesto memoria{256u << 20};
    // Lo más que una conexión local puede estar sin mandar un byte de una petición empezada, o sin
    // leer uno de su respuesta, antes de que se cierre: un par así ya no ocupa un hilo trabajador
    // para siempre.
    std::chrono::milliseconds plazo_local{30000};
    Reloj reloj = ahora_monotono;  // reloj monótono de las reglas de conmutación (sustituible en pruebas)
};

}  // namespace zelvar
