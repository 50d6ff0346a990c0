#include "comparacion/resultados.hpp"

#include <algorithm>
#include <cstdio>

#include "comun/formatear.hpp"

namespace zelvar::comparacion {
namespace {

std::string cabeza(char tipo, const Clave& c, const std::string& que) {
    return formatear("{}\t{}\t{}\t{}\t{}\t{}\t", std::string(1, tipo), c.carga, que, c.ancho, c.distribucion, c.procesos);
}

void escribir(const std::string& linea) {
    (void)std::fputs(linea.c_str(), stdout);  // si la salida falla, el informe lo notará al faltar la línea
    (void)std::fflush(stdout);
}

}  // namespace

void escribir_rondas(const Clave& clave, const std::string& sistema, const std::vector<double>& valores) {
    std::string linea = cabeza('R', clave, sistema);
    // Values are comma-separated with six significant digits; an empty vector leaves the line
    // ending right after the tab.
    for (std::size_t i = 0; i < valores.size(); ++i) linea += formatear(i == 0 ? "{:.6g}" : ",{:.6g}", valores[i]);
    escribir(linea + "\n");
}

void escribir_latencias(const Clave& clave, const std::string& sistema, const std::vector<Latencias>& rondas) {
    std::string linea = cabeza('L', clave, sistema);
    for (std::size_t i = 0; i < rondas.size(); ++i) {
        const Latencias& l = rondas[i];
        linea += formatear(i == 0 ? "{}:{}:{}:{}" : ",{}:{}:{}:{}", l.p50, l.p99, l.p999, l.peticiones);
    }
    escribir(linea + "\n");
}

void escribir_dato(const Clave& clave, const std::string& dato, double valor) {
    escribir(cabeza('I', clave, dato) + formatear("{:.10g}\n", valor));
}

void avisar_avance(const Clave& clave, const std::string& sistema, const std::vector<double>& valores) {
    std::vector<double> v = valores;
    std::sort(v.begin(), v.end());
    // This is the median of the sorted copy: with 4 values it averages positions 1 and 2, with 3
    // values both indices are 1, and an empty vector gives 0.
    const double mediana = v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
    (void)std::fprintf(stderr, "  %-8s %3u B %-8s %d proc.  %-22s %12.0f\n", clave.carga.c_str(), clave.ancho,
                       clave.distribucion.c_str(), clave.procesos, sistema.c_str(), mediana);  // solo avance
}

}  // namespace zelvar::comparacion
