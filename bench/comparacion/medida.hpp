// Lo que comparten las órdenes de medida: la tabla, el plan de rondas y la escritura de lo medido.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comparacion/cache_en_turnos.hpp"
#include "comparacion/opciones.hpp"
#include "comparacion/resultados.hpp"
#include "comparacion/rondas.hpp"
#include "tabla/tabla.hpp"

namespace zelvar::comparacion {

struct TablaMedida {
    std::string ruta;
    Tabla tabla;
    std::uint64_t huella = 0;
    std::uint64_t semilla = 0;  // la de sus filas reproducibles
};

// La tabla de --tabla con la --semilla con que se creó. Falla si la tabla no se puede leer.
TablaMedida tabla_de(const Opciones& o);

// Pone ZELVAR_DIR_CACHE a --dir-cache, para que los clientes de libzelvar encuentren la caché
// del agente. Falla con std::invalid_argument si falta la opción.
void usar_dir_cache(const Opciones& o);

// Cuántos procesos miden a la vez en cada medida (--procesos, por defecto 1,2,4).
std::vector<int> procesos_de(const Opciones& o);

// Las rondas (--rondas, 5), el plazo de cada turno (--plazo-ms, 300) y el de calentar
// (--calentar-ms, el mismo) para `sistemas` sistemas y tantos procesos como el mayor de `procesos`.
PlanRondas plan_de(const Opciones& o, const std::vector<int>& procesos, std::size_t sistemas);

// Un turno de las rondas con lo que hace falta para escribir su resultado.
struct Medida {
    Clave clave;
    std::string sistema;  // el nombre que sale en el informe
    Turno turno;
};

// Los turnos de las medidas, en el mismo orden.
std::vector<Turno> turnos_de(const std::vector<Medida>& medidas);

// Escribe (y avisa por la salida de error) una línea R (filas por segundo) y una L (latencias)
// por medida con lo que devolvió medir_rondas con turnos_de(medidas).
void escribir_medidas(const std::vector<Medida>& medidas, const std::vector<std::vector<RondaTurno>>& valores);

// Los ids distintos que pidieron, sumados en todas las rondas, las medidas del sistema `sistema`.
std::uint64_t distintas_de(const std::vector<Medida>& medidas, const std::vector<std::vector<RondaTurno>>& valores,
                           std::size_t sistema);

// El cuadre de los contadores de la caché compartida con lo que hicieron los clientes en los
// turnos medidos: escribe dos líneas I de `clave` ("ids distintos pedidos por los clientes" y
// "aciertos + fallos de la caché", con `de` detrás si no está vacío; el informe las compara) y
// avisa por la salida de error si no son iguales.
void escribir_cuadre(const Clave& clave, std::uint64_t pedidas, const CuentaCache& contada, const std::string& de = "");

}  // namespace zelvar::comparacion
