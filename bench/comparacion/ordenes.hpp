// Las órdenes del programa de comparación; cada una escribe sus líneas de resultados
// (resultados.hpp) y devuelve el estado de salida. Fallan con excepciones con el motivo.
#pragma once

#include "comparacion/opciones.hpp"

namespace zelvar::comparacion {

// preparar --tabla T --semilla S --agente unix:SOCK --dir-cache D --presentes F --redis unix:R
//          --memcached RUTA
int orden_preparar(const Opciones& o);
// aciertos --tabla T --semilla S --agente unix:SOCK --dir-cache D --presentes F --redis unix:R --memcached RUTA
int orden_aciertos(const Opciones& o);
// fallos --tabla T --semilla S --agente unix:SOCK --dir-cache D --redis HOST:PUERTO (cargado por preparar)
int orden_fallos(const Opciones& o);
// disco --tabla T --semilla S --agente unix:SOCK --dir-cache D --hilos H [--frio 1|0]
int orden_disco(const Opciones& o);
// mixto --tabla T --semilla S --agente unix:SOCK --dir-cache D --redis unix:R (cargado por preparar)
int orden_mixto(const Opciones& o);
// metricas --carga aciertos|fallos --tabla T --tabla-metricas T2 --semilla S --agente unix:SOCK
//          --agente-metricas unix:SOCK2 --dir-cache D (T2: las filas de T con otra huella; el
//          segundo agente la sirve con --metricas y su servidor también)
int orden_metricas(const Opciones& o);
// arranque --agente-bin B --servidor HOST:PUERTO --tabla T --dir D --modo nueva|reutilizada
int orden_arranque(const Opciones& o);

// Todas las de medida aceptan además --procesos 1,2,4 --rondas 5 --plazo-ms 300 --calentar-ms N.

}  // namespace zelvar::comparacion
