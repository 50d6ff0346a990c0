// Lo que comparten las órdenes de medida: la tabla, el plan de rondas y la escritura de lo medido.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Procesos (--procesos, por defecto 1,2,4), rondas (--rondas, 5) y plazo (--plazo-ms, 300).
std::vector<int> procesos_de(const Opciones& o);
PlanRondas plan_de(const Opciones& o, int procesos, std::size_t sistemas);

// Escribe (y avisa por la salida de error) una línea R por sistema, con los nombres en orden.
void escribir_medidas(const Clave& clave, const std::vector<std::string>& nombres,
                      const std::vector<std::vector<double>>& medidas);

}  // namespace zelvar::comparacion
