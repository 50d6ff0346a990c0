// Aciertos: todas las filas pedidas están ya en la caché compartida de zelvar, frente al fichero
// proyectado, el arreglo en memoria, Redis (socket Unix) y memcached (socket Unix).
#include <memory>

#include "cliente/cache/cache_filas.hpp"
#include "comparacion/arreglo_filas.hpp"
#include "comparacion/conjuntos.hpp"
#include "comparacion/medida.hpp"
#include "comparacion/ordenes.hpp"
#include "comparacion/sistemas.hpp"
#include "comparacion/trabajador_lotes.hpp"

namespace zelvar::comparacion {
namespace {

// This order fixes each system's index within a distribution, and zelvar being index 0 is what
// de_zelvar relies on.
const std::vector<std::string> NOMBRES = {"zelvar", "fichero proyectado", "arreglo", "Redis MGET", "memcached mget"};
constexpr Distribucion DISTRIBUCIONES[] = {Distribucion::uniforme, Distribucion::zipf};

// Los sistemas de un proceso: los cinco con los lotes uniformes y luego los cinco con los de Zipf.
std::vector<SistemaConLotes> sistemas_aciertos(const Opciones& o, const TablaMedida& t, const ArregloFilas& arreglo,
                                               const std::vector<FuenteLotes::Secuencia>& ids, std::size_t primero) {
    // Each distribution adds five systems cycling the same batches from offset primero, so index
    // d*5+s matches the turn numbers built in orden_aciertos.
    std::vector<SistemaConLotes> s;
    for (const auto& lotes : ids) {
        s.push_back({sistema_zelvar(o.texto("agente")), FuenteLotes::ciclica(lotes, primero)});
        s.push_back({sistema_fichero_proyectado(t.ruta), FuenteLotes::ciclica(lotes, primero)});
        s.push_back({sistema_arreglo(arreglo), FuenteLotes::ciclica(lotes, primero)});
        s.push_back({sistema_redis(o.texto("redis"), t.tabla.ancho), FuenteLotes::ciclica(lotes, primero)});
        s.push_back({sistema_memcached(o.texto("memcached"), t.tabla.ancho), FuenteLotes::ciclica(lotes, primero)});
    }
    return s;
}

}  // namespace

int orden_aciertos(const Opciones& o) {
    const TablaMedida t = tabla_de(o);
    usar_dir_cache(o);
    const auto presentes = leer_ids(o.texto("presentes"));
    const ArregloFilas arreglo = cargar_arreglo(t.ruta);
    std::vector<FuenteLotes::Secuencia> ids;
    std::vector<Medida> medidas;
    // Measures are pushed before ids grows, so ids.size() is the distribution's index: uniform
    // turns get systems 0 to 4, Zipf turns 5 to 9.
    for (const Distribucion d : DISTRIBUCIONES) {
        for (const int p : procesos_de(o)) {
            for (std::size_t s = 0; s < NOMBRES.size(); ++s) {
                const Clave clave{"aciertos", t.tabla.ancho, std::string(nombre_de(d)), p};
                medidas.push_back({clave, NOMBRES[s], {ids.size() * NOMBRES.size() + s, p}});
            }
        }
        ids.push_back(ids_aciertos(d, presentes));
    }
    // Two distributions times five systems gives 10 systems in the plan.
    const auto plan = plan_de(o, procesos_de(o), ids.size() * NOMBRES.size());
    const auto turnos = turnos_de(medidas);
    std::vector<std::size_t> de_zelvar;  // zelvar es el primero de los sistemas de cada distribución
    // With two distributions this yields {0, 5}.
    for (std::size_t d = 0; d < ids.size(); ++d) de_zelvar.push_back(d * NOMBRES.size());
    CuentaCache contada;
    // The turn index is ignored: counts from every observed zelvar turn are pooled into one total.
    const auto sumar = [&](std::size_t, const CuentaCache& c) {
        contada.aciertos += c.aciertos;
        contada.fallos += c.fallos;
    };
    const auto valores = medir_rondas(
        plan, turnos,
        [&](int i) {
            // Each process starts at a different point of the fixed batches; with 4 processes,
            // process 2 starts halfway through.
            return std::make_unique<TrabajadorLotes>(sistemas_aciertos(o, t, arreglo, ids, i * LOTES_FIJOS / plan.procesos),
                                                     t.semilla, t.tabla.ancho);
        },
        observar_cache_en_turnos(ruta_cache_en(o.texto("dir-cache"), t.huella), turnos, sumar, de_zelvar));
    escribir_medidas(medidas, valores);
    std::uint64_t pedidas = 0;
    // Distinct ids from both zelvar systems are summed to match the pooled cache counts.
    for (const std::size_t s : de_zelvar) pedidas += distintas_de(medidas, valores, s);
    escribir_cuadre({"aciertos", t.tabla.ancho}, pedidas, contada);
    return 0;
}

}  // namespace zelvar::comparacion
