// Mixto: un flujo de Zipf por un agente cuya caché tiene sitio para el 10 % de las filas: las
// calientes se quedan en la caché compartida y el resto va al servidor. Frente a Redis (socket
// Unix), que recibe una y otra vez el principio del mismo flujo (sin caché, le da igual).
#include <map>
#include <memory>
#include <stdexcept>

#include "cliente/cache/cache_filas.hpp"
#include "comparacion/cache_compartida.hpp"
#include "comparacion/cache_en_turnos.hpp"
#include "comparacion/conjuntos.hpp"
#include "comparacion/medida.hpp"
#include "comparacion/ordenes.hpp"
#include "comparacion/proceso.hpp"
#include "comparacion/sistemas.hpp"
#include "comparacion/trabajador_lotes.hpp"

namespace zelvar::comparacion {
namespace {

// Largo del flujo de Zipf: 4096 lotes (16 Mi ids), más de lo que se pide en una medida.
constexpr std::size_t LOTES_FLUJO = 4096;

const std::vector<std::string> NOMBRES = {"zelvar", "Redis MGET"};

// Pide el flujo desde un proceso hijo hasta que el agente ha insertado tantas filas como caben en
// su caché: desde ahí se mide una caché llena, la de un agente que lleva tiempo en marcha.
// Devuelve los segundos que tardó.
double llenar_con_flujo(const std::string& agente, const FuenteLotes& flujo, const std::string& ruta_cache,
                        std::uint32_t ancho) {
    const Instante inicio = ahora_monotono();
    ProcesoHijo hijo = ProcesoHijo::lanzar([&] {
        auto sistema = sistema_zelvar(agente);
        FuenteLotes lotes = flujo;
        std::vector<std::uint8_t> destino(FILAS_POR_LOTE * ancho);
        for (;;) {
            const ContadoresCacheLeidos c = leer_contadores_cache(ruta_cache);
            if (c.insertadas >= c.capacidad) return 0;
            sistema->traer(lotes.siguiente(), destino.data());
        }
    });
    if (hijo.esperar() != 0) throw std::runtime_error("no se pudo llenar la caché con el flujo");
    return static_cast<double>(ahora_monotono() - inicio) / 1e9;
}

}  // namespace

int orden_mixto(const Opciones& o) {
    const TablaMedida t = tabla_de(o);
    usar_dir_cache(o);
    const auto flujo = ids_mixto(t.tabla.filas, LOTES_FLUJO);
    const auto para_redis = ids_mixto(t.tabla.filas, LOTES_FIJOS);  // el principio del mismo flujo
    CursorCompartido cursor;
    std::vector<Medida> medidas;
    for (const int p : procesos_de(o)) {
        for (std::size_t s = 0; s < NOMBRES.size(); ++s) medidas.push_back({{"mixto", t.tabla.ancho, "zipf", p}, NOMBRES[s], {s, p}});
    }
    const auto turnos = turnos_de(medidas);
    const auto plan = plan_de(o, procesos_de(o), NOMBRES.size());
    const std::string ruta_cache = ruta_cache_en(o.texto("dir-cache"), t.huella);
    const double llenado = llenar_con_flujo(o.texto("agente"), FuenteLotes::compartida(flujo, cursor), ruta_cache, t.tabla.ancho);
    escribir_dato({"mixto", t.tabla.ancho}, "segundos para llenar la caché con el flujo", llenado);
    std::map<std::size_t, std::vector<double>> tasas;  // la tasa de aciertos (%) de cada turno de zelvar, por ronda
    CuentaCache contada;
    const auto anotar_tasa = [&](std::size_t turno, const CuentaCache& c) {
        tasas[turno].push_back(c.porcentaje_aciertos());
        contada.aciertos += c.aciertos;
        contada.fallos += c.fallos;
    };
    const auto valores = medir_rondas(
        plan, turnos,
        [&](int i) {
            std::vector<SistemaConLotes> s;
            s.push_back({sistema_zelvar(o.texto("agente")), FuenteLotes::compartida(flujo, cursor)});
            s.push_back({sistema_redis(o.texto("redis"), t.tabla.ancho),
                         FuenteLotes::ciclica(para_redis, i * LOTES_FIJOS / plan.procesos)});
            return std::make_unique<TrabajadorLotes>(std::move(s), t.semilla, t.tabla.ancho);
        },
        observar_cache_en_turnos(ruta_cache, turnos, anotar_tasa));
    escribir_medidas(medidas, valores);
    for (const auto& [turno, valores_tasa] : tasas) escribir_rondas(medidas[turno].clave, "tasa de aciertos (%)", valores_tasa);
    escribir_cuadre({"mixto", t.tabla.ancho}, distintas_de(medidas, valores, 0), contada);
    return 0;
}

}  // namespace zelvar::comparacion
