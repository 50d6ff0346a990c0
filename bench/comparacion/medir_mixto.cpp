// Mixto: un flujo de Zipf por un agente cuya caché tiene sitio para el 10 % de las filas: las
// calientes se quedan en la caché compartida y el resto va al servidor. Frente a Redis (socket
// Unix), que recibe una y otra vez el principio del mismo flujo (sin caché, le da igual).
#include <memory>

#include "comparacion/cache_compartida.hpp"
#include "comparacion/conjuntos.hpp"
#include "comparacion/medida.hpp"
#include "comparacion/ordenes.hpp"
#include "comparacion/sistemas.hpp"
#include "comparacion/trabajador_lotes.hpp"

namespace zelvar::comparacion {
namespace {

// Largo del flujo de Zipf: 4096 lotes (16 Mi ids), más de lo que se pide en una medida.
constexpr std::size_t LOTES_FLUJO = 4096;

const std::vector<std::string> NOMBRES = {"zelvar", "Redis MGET"};

// La tasa de aciertos de la caché en cada turno de zelvar, en %.
struct TasaPorTurno {
    std::string ruta_cache;
    ContadoresCacheLeidos antes;
    std::vector<double> tasas;

    void operator()(std::size_t sistema, bool empieza) {
        if (sistema != 0) return;
        const ContadoresCacheLeidos ahora = leer_contadores_cache(ruta_cache);
        if (empieza) {
            antes = ahora;
            return;
        }
        const auto aciertos = static_cast<double>(ahora.aciertos - antes.aciertos);
        const auto pedidas = aciertos + static_cast<double>(ahora.fallos - antes.fallos);
        tasas.push_back(pedidas > 0 ? 100.0 * aciertos / pedidas : 0.0);
    }
};

}  // namespace

int orden_mixto(const Opciones& o) {
    const TablaMedida t = tabla_de(o);
    const auto flujo = ids_mixto(t.tabla.filas, LOTES_FLUJO);
    const auto para_redis = ids_mixto(t.tabla.filas, LOTES_FIJOS);  // el principio del mismo flujo
    CursorCompartido cursor;
    for (const int p : procesos_de(o)) {
        TasaPorTurno tasa{ruta_de_cache(o.texto("dir-cache"), t.huella), {}, {}};
        const auto medidas = medir_rondas(
            plan_de(o, p, NOMBRES.size()),
            [&](int i) {
                std::vector<SistemaConLotes> s;
                s.push_back({sistema_zelvar(o.texto("agente")), FuenteLotes::compartida(flujo, cursor)});
                s.push_back({sistema_redis(o.texto("redis"), t.tabla.ancho), FuenteLotes::ciclica(para_redis, i * LOTES_FIJOS / p)});
                return std::make_unique<TrabajadorLotes>(std::move(s), t.semilla, t.tabla.ancho);
            },
            std::ref(tasa));
        const Clave clave{"mixto", t.tabla.ancho, "zipf", p};
        escribir_medidas(clave, NOMBRES, medidas);
        tasa.tasas.erase(tasa.tasas.begin());  // la ronda de calentamiento
        escribir_rondas(clave, "tasa de aciertos (%)", tasa.tasas);
    }
    return 0;
}

}  // namespace zelvar::comparacion
