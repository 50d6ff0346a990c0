// Contadores del servidor de filas y su texto Prometheus.
#pragma once

#include <array>
#include <string>

#include "metricas/contadores.hpp"
#include "metricas/punto_metricas.hpp"
#include "protocolo/protocolo.hpp"

namespace zelvar {

// Los actualiza el hilo del bucle (y nadie más); los lee el hilo del punto de métricas.
struct MetricasServidor {
    Contador filas;                       // filas de respuestas FILAS enviadas enteras
    Contador bytes;                       // bytes enviados a los clientes (cabeceras incluidas)
    std::array<Contador, 7> peticiones;   // respuestas empezadas, por estado (0 OK .. 6 SIN_ORIGEN)
    Indicador conexiones_abiertas;
    Histograma reunion;                   // desde que una tarea sale al recolector hasta que vuelve
    Indicador escuchando;                 // 1 mientras acepta conexiones

    void contestada(std::uint32_t estado) {
        if (estado < peticiones.size()) peticiones[estado].sumar();
    }
};

// El texto de /metrics: los contadores, la tabla (filas, ancho, en memoria) y las comunes.
std::string metricas_del_servidor(const MetricasServidor& m, const InfoTabla& info, bool en_memoria);

// Bien mientras escucha; si no, "el servidor no acepta conexiones".
Salud salud_del_servidor(const MetricasServidor& m);

}  // namespace zelvar
