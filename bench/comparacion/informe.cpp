/*
 * Formats benchmark results as tab-separated lines on standard output, one kind per letter, each
 * flushed at once, and prints progress and mismatch warnings on standard error. escribir_medidas
 * pairs each Medida with its rounds by index and splits them into throughput and latency lists.
 * distintas_de and escribir_cuadre compare the distinct ids the clients asked for with the hit and
 * miss counts of the shared cache.
 */
#include "comparacion/informe.hpp"

#include <algorithm>
#include <cstdio>

#include "comun/formatear.hpp"

namespace zelvar::comparacion {
namespace {

std::string cabeza(char tipo, const Clave& c, const std::string& que) {
    // Yields the six leading fields plus a trailing tab, so callers append only the values column.
    return formatear("{}\t{}\t{}\t{}\t{}\t{}\t", std::string(1, tipo), c.carga, que, c.ancho, c.distribucion, c.procesos);
}

void escribir(const std::string& linea) {
    (void)std::fputs(linea.c_str(), stdout);  // si la salida falla, el informe lo notará al faltar la línea
    (void)std::fflush(stdout);
}

}  // namespace

void escribir_rondas(const Clave& clave, const std::string& sistema, const std::vector<double>& valores) {
    std::string linea = cabeza('R', clave, sistema);
    // Values are comma-separated with six significant digits, and only the first has no leading
    // comma.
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
    // Averaging the two middle elements covers both parities. With 4 values it averages indices 1
    // and 2, and with 3 values it takes index 1 twice. No values gives 0.
    const double mediana = v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
    (void)std::fprintf(stderr, "  %-8s %3u B %-8s %d proc.  %-22s %12.0f\n", clave.carga.c_str(), clave.ancho,
                       clave.distribucion.c_str(), clave.procesos, sistema.c_str(), mediana);  // solo avance
}

void escribir_medidas(const std::vector<Medida>& medidas, const std::vector<std::vector<RondaTurno>>& valores) {
    // The loop is bounded by both sizes, so entries in either vector without a partner are
    // ignored.
    for (std::size_t k = 0; k < medidas.size() && k < valores.size(); ++k) {
        std::vector<double> filas_por_segundo;
        std::vector<Latencias> latencias;
        for (const RondaTurno& r : valores[k]) {
            filas_por_segundo.push_back(r.filas_por_segundo);
            latencias.push_back(r.latencias);
        }
        escribir_rondas(medidas[k].clave, medidas[k].sistema, filas_por_segundo);
        escribir_latencias(medidas[k].clave, medidas[k].sistema, latencias);
        avisar_avance(medidas[k].clave, medidas[k].sistema, filas_por_segundo);
    }
}

std::uint64_t distintas_de(const std::vector<Medida>& medidas, const std::vector<std::vector<RondaTurno>>& valores,
                           std::size_t sistema) {
    std::uint64_t suma = 0;
    for (std::size_t k = 0; k < medidas.size() && k < valores.size(); ++k) {
        // Only measurements whose turn belongs to system index `sistema` add their rounds.
        if (medidas[k].turno.sistema != sistema) continue;
        for (const RondaTurno& r : valores[k]) suma += r.distintas;
    }
    return suma;
}

void escribir_cuadre(const Clave& clave, std::uint64_t pedidas, const CuentaCache& contada, const std::string& de) {
    const std::uint64_t contadas = contada.aciertos + contada.fallos;
    // The suffix gets a leading space only when present, so each `de` produces its own pair of
    // data names for the report to compare.
    const std::string detras = de.empty() ? "" : " " + de;
    escribir_dato(clave, "ids distintos pedidos por los clientes" + detras, static_cast<double>(pedidas));
    escribir_dato(clave, "aciertos + fallos de la caché" + detras, static_cast<double>(contadas));
    if (contadas != pedidas) {
        (void)std::fprintf(stderr, "  AVISO %s%s %u B: la caché contó %llu aciertos + fallos, los clientes pidieron %llu ids\n",
                           clave.carga.c_str(), detras.c_str(), clave.ancho, static_cast<unsigned long long>(contadas),
                           static_cast<unsigned long long>(pedidas));  // solo aviso: el informe lo marca
    }
}

}  // namespace zelvar::comparacion
