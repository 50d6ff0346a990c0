// Informe por minuto del agente: de dónde salieron las filas del último periodo.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "servicio/agente.hpp"

namespace zelvar {

// Recuentos al final del periodo anterior.
struct EstadoInforme {
    std::uint64_t anterior_cache = 0;
    std::uint64_t anterior_servidor = 0;
};

// Texto de la línea del informe para un periodo con `desde_cache` filas de la caché y
// `del_servidor` del servidor (al menos una de las dos no nula), más los dos totales.
std::string texto_de_informe(std::uint64_t desde_cache, std::uint64_t del_servidor, std::uint64_t insertadas,
                             std::uint64_t leidas_del_disco);

// Cierra un periodo: lee los contadores, registra la línea si se sirvieron filas y guarda los
// recuentos en `estado`.
void informar(const Agente& agente, EstadoInforme& estado);

// Cuerpo del hilo del informe: `siestas` siestas de `siesta` entre informes (600 de 100 ms en el
// agente), comprobando antes de cada una si se pidió parar; al parar hace un último informe.
// Necesita la caché del agente mapeada durante toda su vida.
void informe_por_minuto(std::stop_token parada, const Agente& agente, int siestas = 600,
                        std::chrono::milliseconds siesta = std::chrono::milliseconds(100));

}  // namespace zelvar
