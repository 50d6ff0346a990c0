/*
 * Shared helpers for the measuring orders: they read the table and options, set the cache
 * directory for the clients, and build the round plan. turnos_de(medidas) yields the turns handed
 * to medir_rondas, whose result has one entry per measure in the same order. escribir_medidas and
 * distintas_de walk medidas and that result in parallel, and escribir_cuadre compares the summed
 * distinct ids with the cache counters.
 */
#include "comparacion/medida.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace zelvar::comparacion {

// The fingerprint comes from the table header alone; callers pass it to ruta_cache_en to find the
// cache file the agent built for this table.
TablaMedida tabla_de(const Opciones& o) {
    TablaMedida t;
    t.ruta = o.texto("tabla");
    t.tabla = leer_tabla(t.ruta);
    t.huella = huella_de(t.tabla.cabecera);
    t.semilla = o.entero("semilla");
    return t;
}

void usar_dir_cache(const Opciones& o) {
    // The third argument 1 overwrites any existing value; a setenv failure becomes
    // std::runtime_error.
    if (::setenv("ZELVAR_DIR_CACHE", o.texto("dir-cache").c_str(), 1) != 0) {
        throw std::runtime_error("no se puede poner ZELVAR_DIR_CACHE");
    }
}

std::vector<int> procesos_de(const Opciones& o) { return o.lista("procesos", "1,2,4"); }

PlanRondas plan_de(const Opciones& o, const std::vector<int>& procesos, std::size_t sistemas) {
    PlanRondas p;
    // The plan is sized by the largest requested count, so 1,2,4 gives 4 processes.
    p.procesos = *std::max_element(procesos.begin(), procesos.end());
    p.sistemas = sistemas;
    p.rondas = static_cast<int>(o.entero("rondas", "5"));
    p.plazo = ms(static_cast<std::int64_t>(o.entero("plazo-ms", "300")));
    // Without --calentar-ms, warm-up lasts as long as each turn, 300 ms by default.
    p.calentamiento = o.tiene("calentar-ms") ? ms(static_cast<std::int64_t>(o.entero("calentar-ms"))) : p.plazo;
    // Checked after parsing, so --rondas 0 or --plazo-ms 0 throws here before anything is
    // measured.
    if (p.rondas < 1 || p.plazo <= 0) throw std::invalid_argument("hace falta al menos una ronda y un plazo");
    return p;
}

std::vector<Turno> turnos_de(const std::vector<Medida>& medidas) {
    std::vector<Turno> turnos;
    for (const Medida& m : medidas) turnos.push_back(m.turno);
    return turnos;
}

void escribir_medidas(const std::vector<Medida>& medidas, const std::vector<std::vector<RondaTurno>>& valores) {
    // Bounded by both sizes, so surplus entries in either vector are ignored.
    for (std::size_t k = 0; k < medidas.size() && k < valores.size(); ++k) {
        std::vector<double> filas_por_segundo;
        std::vector<Latencias> latencias;
        // valores[k] holds one RondaTurno per round, split here into two parallel per-round
        // series.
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
        // Matches on the turn's system index, not the report name, and sums over every round and
        // process count.
        if (medidas[k].turno.sistema != sistema) continue;
        for (const RondaTurno& r : valores[k]) suma += r.distintas;
    }
    return suma;
}

void escribir_cuadre(const Clave& clave, std::uint64_t pedidas, const CuentaCache& contada, const std::string& de) {
    // Each requested id should count as exactly one hit or one miss.
    const std::uint64_t contadas = contada.aciertos + contada.fallos;
    // The suffix gets a leading space, so "con métricas" yields "aciertos + fallos de la caché con
    // métricas".
    const std::string detras = de.empty() ? "" : " " + de;
    escribir_dato(clave, "ids distintos pedidos por los clientes" + detras, static_cast<double>(pedidas));
    escribir_dato(clave, "aciertos + fallos de la caché" + detras, static_cast<double>(contadas));
    // A mismatch only warns; the lines are already written and the function returns normally.
    if (contadas != pedidas) {
        (void)std::fprintf(stderr, "  AVISO %s%s %u B: la caché contó %llu aciertos + fallos, los clientes pidieron %llu ids\n",
                           clave.carga.c_str(), detras.c_str(), clave.ancho, static_cast<unsigned long long>(contadas),
                           static_cast<unsigned long long>(pedidas));  // solo aviso: el informe lo marca
    }
}

}  // namespace zelvar::comparacion
