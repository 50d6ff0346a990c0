#include "comparacion/medida.hpp"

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

std::vector<int> procesos_de(const Opciones& o) { return o.lista("procesos", "1,2,4"); }

PlanRondas plan_de(const Opciones& o, int procesos, std::size_t sistemas) {
    PlanRondas p;
    p.procesos = procesos;
    p.rondas = static_cast<int>(o.entero("rondas", "5"));
    p.sistemas = sistemas;
    p.plazo = ms(static_cast<std::int64_t>(o.entero("plazo-ms", "300")));
    if (p.rondas < 1 || p.plazo <= 0) throw std::invalid_argument("hace falta al menos una ronda y un plazo");
    return p;
}

void escribir_medidas(const Clave& clave, const std::vector<std::string>& nombres,
                      const std::vector<std::vector<double>>& medidas) {
    for (std::size_t s = 0; s < nombres.size() && s < medidas.size(); ++s) {
        escribir_rondas(clave, nombres[s], medidas[s]);
        avisar_avance(clave, nombres[s], medidas[s]);
    }
}

}  // namespace zelvar::comparacion
