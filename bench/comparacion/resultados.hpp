// Las líneas que la comparación escribe para el informe (separadas por tabuladores):
//   R  carga  sistema  ancho  distribución  procesos  valor,valor,...   (una medida por ronda)
//   I  carga  dato     ancho  distribución  procesos  valor             (un dato suelto)
//   L  carga  sistema  ancho  distribución  procesos  p50:p99:p99.9:peticiones,...  (ns, una por ronda)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comparacion/rondas.hpp"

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

}  // namespace zelvar::comparacion
