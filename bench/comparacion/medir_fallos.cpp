// Fallos: cada lote pide filas que la caché no ha visto nunca (o que ya echó), así que van del
// agente al servidor de filas por TCP; frente a Redis por TCP y al límite del bucle local.
#include <memory>

#include "cliente/cache/cache_filas.hpp"
#include "comparacion/cache_en_turnos.hpp"
#include "comparacion/conjuntos.hpp"
#include "comparacion/medida.hpp"
#include "comparacion/ordenes.hpp"
#include "comparacion/servidor_bucle.hpp"
#include "comparacion/sistemas.hpp"
#include "comparacion/trabajador_lotes.hpp"
#include "protocolo/protocolo.hpp"

namespace zelvar::comparacion {
namespace {

const std::vector<std::string> NOMBRES = {"zelvar", "Redis MGET TCP", "bucle local"};

}  // namespace

int orden_fallos(const Opciones& o) {
    const TablaMedida t = tabla_de(o);
    usar_dir_cache(o);
    const std::uint32_t ancho = t.tabla.ancho;
    // Un recorrido sin repeticiones de toda la tabla, repartido entre los procesos.
    const auto frescos = secuencia_de_ids(recorrido_sin_repetir(t.tabla.filas, 21), nullptr);
    const auto fijos = ids_fallos_fijos(t.tabla.filas);
    CursorCompartido cursor;
    const ServidorBucle bucle = lanzar_servidor_bucle(TAM_CABECERA + 4 * FILAS_POR_LOTE, TAM_CABECERA + FILAS_POR_LOTE * ancho);
    std::vector<Medida> medidas;
    for (const int p : procesos_de(o)) {
        for (std::size_t s = 0; s < NOMBRES.size(); ++s) medidas.push_back({{"fallos", ancho, "uniforme", p}, NOMBRES[s], {s, p}});
    }
    const auto turnos = turnos_de(medidas);
    const auto plan = plan_de(o, procesos_de(o), NOMBRES.size());
    CuentaCache suma;  // lo que la caché contó mientras medía zelvar
    const auto sumar = [&](std::size_t, const CuentaCache& c) {
        suma.aciertos += c.aciertos;
        suma.fallos += c.fallos;
    };
    const auto valores = medir_rondas(
        plan, turnos,
        [&](int i) {
            std::vector<SistemaConLotes> s;
            s.push_back({sistema_zelvar(o.texto("agente")), FuenteLotes::compartida(frescos, cursor)});
            s.push_back({sistema_redis(o.texto("redis"), ancho), FuenteLotes::ciclica(fijos, i * LOTES_FIJOS / plan.procesos)});
            s.push_back({sistema_bucle_local(bucle.puerto, ancho), FuenteLotes::ciclica(fijos, 0)});
            return std::make_unique<TrabajadorLotes>(std::move(s), t.semilla, ancho);
        },
        observar_cache_en_turnos(ruta_cache_en(o.texto("dir-cache"), t.huella), turnos, sumar));
    escribir_medidas(medidas, valores);
    escribir_dato({"fallos", ancho}, "aciertos de caché (%)", suma.porcentaje_aciertos());
    escribir_dato({"fallos", ancho}, "vueltas a la tabla", static_cast<double>(suma.fallos) / t.tabla.filas);
    escribir_cuadre({"fallos", ancho}, distintas_de(medidas, valores, 0), suma);
    return 0;
}

}  // namespace zelvar::comparacion
