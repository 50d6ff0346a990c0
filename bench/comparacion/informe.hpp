// El informe: las líneas que la comparación escribe para bench/comparacion/informe.py, separadas
// por tabuladores:
//   R  carga  sistema  ancho  distribución  procesos  valor,valor,...   (una medida por ronda)
//   I  carga  dato     ancho  distribución  procesos  valor             (un dato suelto)
//   L  carga  sistema  ancho  distribución  procesos  p50:p99:p99.9:peticiones,...  (ns, una por ronda)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comparacion/cache_zelvar.hpp"
#include "comparacion/procesos.hpp"

namespace zelvar::comparacion {

struct Clave {
    std::string carga;
    std::uint32_t ancho = 0;
    std::string distribucion = "-";
    int procesos = 1;
};

// Escribe una línea R por la salida estándar y la vuelca.
void escribir_rondas(const Clave& clave, const std::string& sistema, const std::vector<double>& valores);
// Escribe una línea L por la salida estándar y la vuelca.
void escribir_latencias(const Clave& clave, const std::string& sistema, const std::vector<Latencias>& rondas);
// Escribe una línea I por la salida estándar y la vuelca.
void escribir_dato(const Clave& clave, const std::string& dato, double valor);
// Una línea de avance por la salida de error: la clave, el sistema y la mediana de los valores.
void avisar_avance(const Clave& clave, const std::string& sistema, const std::vector<double>& valores);

// Un turno de las rondas con lo que hace falta para escribir su resultado.
struct Medida {
    Clave clave;
    std::string sistema;  // el nombre que sale en el informe
    Turno turno;
};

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
