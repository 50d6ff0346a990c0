#include "comparacion/medida.hpp"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

namespace zelvar::comparacion {

TablaMedida tabla_de(const Opciones& o) {
    TablaMedida t;
    t.ruta = o.texto("tabla");
    t.tabla = leer_tabla(t.ruta);
    t.huella = huella_de(t.tabla.cabecera);
    t.semilla = o.entero("semilla");
    return t;
}

void usar_dir_cache(const Opciones& o) {
    if (::setenv("ZELVAR_DIR_CACHE", o.texto("dir-cache").c_str(), 1) != 0) {
        throw std::runtime_error("no se puede poner ZELVAR_DIR_CACHE");
    }
}

std::vector<int> procesos_de(const Opciones& o) { return o.lista("procesos", "1,2,4"); }

PlanRondas plan_de(const Opciones& o, const std::vector<int>& procesos, std::size_t sistemas) {
    PlanRondas p;
    p.procesos = *std::max_element(procesos.begin(), procesos.end());
    p.sistemas = sistemas;
    p.rondas = static_cast<int>(o.entero("rondas", "5"));
    p.plazo = ms(static_cast<std::int64_t>(o.entero("plazo-ms", "300")));
    p.calentamiento = o.tiene("calentar-ms") ? ms(static_cast<std::int64_t>(o.entero("calentar-ms"))) : p.plazo;
    if (p.rondas < 1 || p.plazo <= 0) throw std::invalid_argument("hace falta al menos una ronda y un plazo");
    return p;
}

std::vector<Turno> turnos_de(const std::vector<Medida>& medidas) {
    std::vector<Turno> turnos;
    for (const Medida& m : medidas) turnos.push_back(m.turno);
    return turnos;
}

void escribir_medidas(const std::vector<Medida>& medidas, const std::vector<std::vector<double>>& valores) {
    for (std::size_t k = 0; k < medidas.size() && k < valores.size(); ++k) {
        escribir_rondas(medidas[k].clave, medidas[k].sistema, valores[k]);
        avisar_avance(medidas[k].clave, medidas[k].sistema, valores[k]);
    }
}

}  // namespace zelvar::comparacion
