// Aciertos: todas las filas pedidas están ya en la caché compartida de zelvar, frente al fichero
// proyectado, el arreglo en memoria, Redis (socket Unix) y memcached (socket Unix).
#include <memory>

#include "comparacion/arreglo_filas.hpp"
#include "comparacion/conjuntos.hpp"
#include "comparacion/medida.hpp"
#include "comparacion/ordenes.hpp"
#include "comparacion/sistemas.hpp"
#include "comparacion/trabajador_lotes.hpp"

namespace zelvar::comparacion {
namespace {

std::vector<SistemaConLotes> sistemas_aciertos(const Opciones& o, const TablaMedida& t, const ArregloFilas& arreglo,
                                               const FuenteLotes::Secuencia& ids, std::size_t primero) {
    std::vector<SistemaConLotes> s;
    s.push_back({sistema_zelvar(o.texto("agente")), FuenteLotes::ciclica(ids, primero)});
    s.push_back({sistema_fichero_proyectado(t.ruta), FuenteLotes::ciclica(ids, primero)});
    s.push_back({sistema_arreglo(arreglo), FuenteLotes::ciclica(ids, primero)});
    s.push_back({sistema_redis(o.texto("redis"), t.tabla.ancho), FuenteLotes::ciclica(ids, primero)});
    s.push_back({sistema_memcached(o.texto("memcached"), t.tabla.ancho), FuenteLotes::ciclica(ids, primero)});
    return s;
}

const std::vector<std::string> NOMBRES = {"zelvar", "fichero proyectado", "arreglo", "Redis MGET", "memcached mget"};

}  // namespace

int orden_aciertos(const Opciones& o) {
    const TablaMedida t = tabla_de(o);
    const auto presentes = leer_ids(o.texto("presentes"));
    const ArregloFilas arreglo = cargar_arreglo(t.ruta);
    for (const Distribucion d : {Distribucion::uniforme, Distribucion::zipf}) {
        const auto ids = ids_aciertos(d, presentes);
        for (const int p : procesos_de(o)) {
            const auto medidas = medir_rondas(plan_de(o, p, NOMBRES.size()), [&](int i) {
                return std::make_unique<TrabajadorLotes>(sistemas_aciertos(o, t, arreglo, ids, i * LOTES_FIJOS / p),
                                                         t.semilla, t.tabla.ancho);
            });
            escribir_medidas({"aciertos", t.tabla.ancho, std::string(nombre_de(d)), p}, NOMBRES, medidas);
        }
    }
    return 0;
}

}  // namespace zelvar::comparacion
