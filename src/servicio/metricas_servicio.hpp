// Contadores del servicio local del agente que no guardan ya `Agente` ni la caché: peticiones por
// estado, conexiones abiertas, latencia por origen y una copia atómica del estado de conmutación
// para leerla sin `cerrojo_red`.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "comun/reloj.hpp"
#include "metricas/contadores.hpp"

namespace zelvar {

// De dónde salió la parte más lenta de una petición local.
enum class OrigenFilas : std::uint8_t { cache = 0, servidor = 1, disco = 2 };
inline constexpr std::size_t ORIGENES = 3;

struct MetricasServicio {
    std::array<Contador, 7> peticiones;                 // contestadas, por estado (0 OK .. 6 SIN_ORIGEN)
    Indicador conexiones_abiertas;                      // conexiones locales vivas
    std::array<Histograma, ORIGENES> latencia;          // petición FILAS entera, por origen
    Indicador fallos_seguidos;                          // copia de Agente::fallos_seguidos
    Indicador en_disco;                                 // copia de Agente::en_disco (0 o 1)
    std::atomic<Instante> ultimo_exito_red{ahora_monotono()};  // al arrancar, o el último éxito de red

    // Anota el final de una petición contestada con `estado`.
    void contestada(std::uint32_t estado) {
        if (estado < peticiones.size()) peticiones[estado].sumar();
    }
};

}  // namespace zelvar
