// zelvar cache FICHERO|HUELLA [--dir D] [--formato texto|prometheus]: muestra la cabecera de un fichero
// de caché compartida, para leerla o para el recolector de ficheros de texto de Prometheus.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cliente/cache/cache_filas.hpp"
#include "comun/descriptor.hpp"
#include "comun/formatear.hpp"
#include "herramienta/analisis.hpp"

#include "comun/visible.hpp"
#include "herramienta/argumentos.hpp"
#include "herramienta/ordenes.hpp"
#include "metricas/metricas_cache.hpp"

namespace zelvar {
namespace {

// La huella que dice la cabecera del fichero, si tiene una cabecera de caché.
std::optional<std::uint64_t> huella_del_fichero(const std::string& ruta) {
    const Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    CabeceraCache cabecera{};
    if (!fd.valido() || ::pread(fd.get(), &cabecera, sizeof cabecera, 0) != static_cast<ssize_t>(sizeof cabecera)) {
        return std::nullopt;
    }
    return cabecera.huella;
}

std::string describir(const std::string& ruta, const CacheFilas& c) {
    const ContadoresCache k = leer_contadores(c);
    const double tasa = k.aciertos + k.fallos == 0
                            ? 0.0
                            : 100.0 * static_cast<double>(k.aciertos) / static_cast<double>(k.aciertos + k.fallos);
    return formatear(
        "fichero: {}\nhuella: {:016x}\nancho: {} B\nconjuntos: {}\ncapacidad: {} filas\npresentes: {} filas\n"
        "aciertos: {}\nfallos: {}\ntasa de aciertos: {:.1f} %\ninsertadas: {}\n",
        visible(ruta), c.huella, c.ancho, c.num_conjuntos, c.num_conjuntos * VIAS, filas_presentes(c), k.aciertos, k.fallos,
        tasa, k.insertadas);
}

// La cabecera como texto Prometheus (familias zelvar_cache_*).
std::string como_prometheus(const CacheFilas& c) {
    const ContadoresCache k = leer_contadores(c);
    TextoPrometheus t;
    escribir_cache(t, ValoresCache{c.huella, k.aciertos, k.fallos, k.insertadas, c.num_conjuntos, VIAS});
    return t.texto();
}

}  // namespace

int orden_cache(int argc, char** argv) {
    const ResultadoOrdenes<PedidoCache> r = analizar_cache(argc, argv);
    if (!r.opciones) return error_de_uso("cache", r.error);
    const PedidoCache& p = *r.opciones;
    const std::string ruta =
        p.huella ? ruta_cache_en(p.dir.empty() ? directorio_cache() : p.dir, *p.huella) : p.objetivo;
    const auto huella = huella_del_fichero(ruta);
    CacheFilas c;
    if (!huella || abrir_cache_existente(ruta, *huella, c) != Apertura::valida) {
        (void)escribir_todo(stderr, "zelvar cache: " + visible(ruta) + " no es un fichero de caché válido\n");  // el estado lo dice igual
        return SALIDA_FALLO;
    }
    const std::string salida = p.prometheus ? como_prometheus(c) : describir(ruta, c);
    return escribir_todo(stdout, salida) ? SALIDA_BIEN : SALIDA_FALLO;
}

}  // namespace zelvar
