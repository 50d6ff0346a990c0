// Métricas: el agente y el servidor con --metricas, raspados cada segundo desde fuera (lo hace
// bench/correr), frente a los mismos sin ellas, en las mismas rondas. Cada agente tiene su propia
// tabla con las mismas filas (la segunda en trozos de otro tamaño: otra huella) y, por eso, su
// propio fichero de caché en la misma carpeta: un mismo proceso cliente usa los dos.
#include <memory>
#include <stdexcept>

#include "cliente/cache/cache_filas.hpp"
#include "comparacion/cache_en_turnos.hpp"
#include "comparacion/conjuntos.hpp"
#include "comparacion/medida.hpp"
#include "comparacion/ordenes.hpp"
#include "comparacion/sistemas.hpp"
#include "comparacion/trabajador_lotes.hpp"

namespace zelvar::comparacion {
namespace {

// Sistema 0: el agente sin métricas; sistema 1: el agente con ellas.
const std::vector<std::string> NOMBRES = {"sin métricas", "con métricas"};

// Los lotes de la carga: en "aciertos", los 32 lotes fijos uniformes en ciclo (caben de sobra en
// la caché de cada agente y el calentamiento los mete); en "fallos", un recorrido sin
// repeticiones de la tabla repartido entre todos los procesos y los dos agentes.
FuenteLotes lotes_de(const std::string& carga, const FuenteLotes::Secuencia& ids, CursorCompartido& cursor,
                     std::size_t primero) {
    return carga == "aciertos" ? FuenteLotes::ciclica(ids, primero) : FuenteLotes::compartida(ids, cursor);
}

}  // namespace

int orden_metricas(const Opciones& o) {
    const TablaMedida t = tabla_de(o);
    const Tabla otra = leer_tabla(o.texto("tabla-metricas"));
    if (otra.filas != t.tabla.filas || otra.ancho != t.tabla.ancho) {
        throw std::invalid_argument("--tabla-metricas no tiene las filas y el ancho de --tabla");
    }
    usar_dir_cache(o);
    const std::string carga = o.texto("carga");
    if (carga != "aciertos" && carga != "fallos") throw std::invalid_argument("--carga es aciertos o fallos");
    const auto ids = carga == "aciertos" ? ids_fallos_fijos(t.tabla.filas)
                                         : secuencia_de_ids(recorrido_sin_repetir(t.tabla.filas, 23), nullptr);
    CursorCompartido cursor;
    const std::string nombre_carga = "métricas " + carga;
    std::vector<Medida> medidas;
    for (const int p : procesos_de(o)) {
        for (std::size_t s = 0; s < NOMBRES.size(); ++s) medidas.push_back({{nombre_carga, t.tabla.ancho, "uniforme", p}, NOMBRES[s], {s, p}});
    }
    const auto turnos = turnos_de(medidas);
    const auto plan = plan_de(o, procesos_de(o), NOMBRES.size());
    CuentaCache contadas[2];
    const auto anotar_en = [&](std::size_t s) {
        return [&contadas, s](std::size_t, const CuentaCache& c) {
            contadas[s].aciertos += c.aciertos;
            contadas[s].fallos += c.fallos;
        };
    };
    auto sin = observar_cache_en_turnos(ruta_cache_en(o.texto("dir-cache"), t.huella), turnos, anotar_en(0), {0});
    auto con = observar_cache_en_turnos(ruta_cache_en(o.texto("dir-cache"), huella_de(otra.cabecera)), turnos,
                                        anotar_en(1), {1});
    const auto valores = medir_rondas(
        plan, turnos,
        [&](int i) {
            const std::size_t primero = i * LOTES_FIJOS / plan.procesos;
            std::vector<SistemaConLotes> s;
            s.push_back({sistema_zelvar(o.texto("agente")), lotes_de(carga, ids, cursor, primero)});
            s.push_back({sistema_zelvar(o.texto("agente-metricas")), lotes_de(carga, ids, cursor, primero)});
            return std::make_unique<TrabajadorLotes>(std::move(s), t.semilla, t.tabla.ancho);
        },
        [&](std::size_t turno, bool antes) {
            sin(turno, antes);
            con(turno, antes);
        });
    escribir_medidas(medidas, valores);
    for (std::size_t s = 0; s < NOMBRES.size(); ++s) {
        const Clave clave{nombre_carga, t.tabla.ancho};
        escribir_dato(clave, "aciertos de caché (%) " + NOMBRES[s], contadas[s].porcentaje_aciertos());
        escribir_cuadre(clave, distintas_de(medidas, valores, s), contadas[s], NOMBRES[s]);
    }
    return 0;
}

}  // namespace zelvar::comparacion
