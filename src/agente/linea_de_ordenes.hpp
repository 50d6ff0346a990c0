// Línea de órdenes del agente.
#pragma once

#include <cstdint>
#include <string>

#include "comun/resultado_ordenes.hpp"

namespace zelvar {

struct Opciones {
    std::string servidor;
    std::string socket = "/run/zelvar/agente.sock";
    std::uint64_t filas = 16777216;
    std::string fichero;
    std::int32_t hilos_disco = 64;
    std::int32_t fallos_para_disco = 10;
    std::int32_t reintento_red = 30;
    std::string metricas;  // "host:puerto" del punto HTTP de métricas; vacío: ninguno
};

// Resultado del análisis: las opciones, o el texto exacto para la salida de error y SALIDA_USO.
using AnalisisOrdenes = ResultadoOrdenes<Opciones>;

// Analiza los argumentos (argv[0] es el nombre de la orden) en pares opción–valor; la última
// aparición de una opción gana. Nunca termina el proceso: quien llama escribe `error` y sale con
// `estado`.
AnalisisOrdenes analizar_ordenes(int argc, const char* const* argv);

}  // namespace zelvar
