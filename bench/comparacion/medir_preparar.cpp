// Preparación de las medidas de una tabla: llena la caché de zelvar con todas las filas (por el
// agente, desde el servidor), anota qué filas quedaron en ella y carga en Redis y en memcached,
// a la vez, las filas que se les van a pedir.
#include <stdlib.h>

#include <cstdio>
#include <stdexcept>

#include "cliente/cache/cache_filas.hpp"
#include "comparacion/cache_compartida.hpp"
#include "comparacion/cargar.hpp"
#include "comparacion/comprobar.hpp"
#include "comparacion/conjuntos.hpp"
#include "comparacion/medida.hpp"
#include "comparacion/ordenes.hpp"
#include "comparacion/proceso.hpp"
#include "comparacion/sistemas.hpp"

namespace zelvar::comparacion {
namespace {

// Pide al agente todas las filas de la tabla, en orden, para que queden en la caché; comprueba
// uno de cada 256 lotes.
void llenar_cache(const std::string& agente, const TablaMedida& t) {
    auto sistema = sistema_zelvar(agente);
    std::vector<std::int64_t> ids(FILAS_POR_LOTE);
    std::vector<std::uint8_t> destino(FILAS_POR_LOTE * t.tabla.ancho);
    for (std::uint64_t desde = 0; desde < t.tabla.filas; desde += FILAS_POR_LOTE) {
        const std::size_t n = std::min<std::uint64_t>(FILAS_POR_LOTE, t.tabla.filas - desde);
        for (std::size_t i = 0; i < n; ++i) ids[i] = static_cast<std::int64_t>(desde + i);
        sistema->traer({ids.data(), n}, destino.data());
        if (desde % (FILAS_POR_LOTE * 256) == 0) comprobar_filas(t.semilla, {ids.data(), n}, destino.data(), t.tabla.ancho);
    }
}

double segundos_desde(Instante inicio) { return static_cast<double>(ahora_monotono() - inicio) / 1e9; }

}  // namespace

int orden_preparar(const Opciones& o) {
    const TablaMedida t = tabla_de(o);
    // El cliente que llena no adjunta la caché (la busca en una carpeta que no existe): todas sus
    // filas son fallos, y así no paga además la primera visita a cada página del fichero.
    if (::setenv("ZELVAR_DIR_CACHE", (o.texto("dir-cache") + "/no-existe").c_str(), 1) != 0) {
        throw std::runtime_error("no se puede poner ZELVAR_DIR_CACHE");
    }
    Instante inicio = ahora_monotono();
    llenar_cache(o.texto("agente"), t);
    const auto presentes = filas_en_cache(ruta_cache_en(o.texto("dir-cache"), t.huella));
    if (presentes.empty()) throw std::runtime_error("la caché quedó vacía después de llenarla");
    guardar_ids(o.texto("presentes"), presentes);
    (void)std::fprintf(stderr, "  caché llena en %.1f s: %zu de %llu filas\n", segundos_desde(inicio), presentes.size(),
                       static_cast<unsigned long long>(t.tabla.filas));  // solo avance
    escribir_dato({"aciertos", t.tabla.ancho}, "segundos para llenar la caché", segundos_desde(inicio));
    escribir_dato({"aciertos", t.tabla.ancho}, "filas en caché", static_cast<double>(presentes.size()));
    escribir_dato({"aciertos", t.tabla.ancho}, "filas de la tabla", static_cast<double>(t.tabla.filas));

    const auto uniforme = ids_aciertos(Distribucion::uniforme, presentes);
    const auto zipf = ids_aciertos(Distribucion::zipf, presentes);
    const auto para_memcached = union_de({uniforme, zipf});
    const auto para_redis = union_de({uniforme, zipf, ids_fallos_fijos(t.tabla.filas), ids_mixto(t.tabla.filas, LOTES_FIJOS)});
    inicio = ahora_monotono();
    // Los dos almacenes se cargan a la vez, cada uno desde un proceso hijo.
    ProcesoHijo redis = ProcesoHijo::lanzar([&] {
        cargar_redis(o.texto("redis"), t.ruta, para_redis);
        return 0;
    });
    ProcesoHijo memcached = ProcesoHijo::lanzar([&] {
        cargar_memcached(o.texto("memcached"), t.ruta, para_memcached);
        return 0;
    });
    if (redis.esperar() != 0 || memcached.esperar() != 0) throw std::runtime_error("la carga de Redis o de memcached falló");
    (void)std::fprintf(stderr, "  Redis (%zu filas) y memcached (%zu) cargados en %.1f s\n", para_redis.size(),
                       para_memcached.size(), segundos_desde(inicio));  // solo avance
    escribir_dato({"aciertos", t.tabla.ancho}, "claves en Redis", static_cast<double>(para_redis.size()));
    escribir_dato({"aciertos", t.tabla.ancho}, "claves en memcached", static_cast<double>(para_memcached.size()));
    return 0;
}

}  // namespace zelvar::comparacion
