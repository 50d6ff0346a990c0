// Las cargas que se miden en rondas con lotes, una sección por orden, en el orden en que las corre
// bench/correr: preparar y aciertos, fallos, métricas, mixto y disco. Cada orden dice qué sistemas
// pide cada proceso y de qué lotes, y escribe lo medido y el cuadre con la caché de zelvar.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "comparacion/lotes.hpp"
#include "comparacion/plan.hpp"
#include "comun/errores.hpp"
#include "protocolo/protocolo.hpp"

namespace zelvar::comparacion {

// Los ids fijos que piden las medidas son los mismos al cargar Redis y memcached que al medir:
// así los almacenes guardan justo las filas que se les van a pedir.
namespace {

// Lotes de cada conjunto fijo (128 Ki ids): más de lo que cabe en las cachés del procesador, y
// pocos para que calentar cada proceso (una vuelta entera) no se lleve la medida.
constexpr std::size_t LOTES_FIJOS = 32;

// Semillas fijas: cada conjunto sale igual en cada ejecución y en cada proceso.
constexpr std::uint64_t SEMILLA_ACIERTOS = 11;
constexpr std::uint64_t SEMILLA_FALLOS = 22;
constexpr std::uint64_t SEMILLA_MIXTO = 41;

// Aciertos: ids de la distribución `d` tomados entre las filas `presentes` en la caché.
FuenteLotes::Secuencia ids_aciertos(Distribucion d, const std::vector<std::uint32_t>& presentes) {
    const auto semilla = SEMILLA_ACIERTOS + static_cast<std::uint64_t>(d);
    return secuencia_de_ids(generar_indices(d, presentes.size(), LOTES_FIJOS * FILAS_POR_LOTE, semilla), &presentes);
}

// Los lotes uniformes que Redis recibe en la medida de fallos.
FuenteLotes::Secuencia ids_fallos_fijos(std::uint64_t filas) {
    return secuencia_de_ids(generar_indices(Distribucion::uniforme, filas, LOTES_FIJOS * FILAS_POR_LOTE, SEMILLA_FALLOS),
                            nullptr);
}

// El flujo de Zipf de la medida mixta, de `lotes` lotes; Redis recibe los LOTES_FIJOS primeros.
FuenteLotes::Secuencia ids_mixto(std::uint64_t filas, std::size_t lotes) {
    return secuencia_de_ids(generar_indices(Distribucion::zipf, filas, lotes * FILAS_POR_LOTE, SEMILLA_MIXTO), nullptr);
}

// Los ids distintos de todas las secuencias, en orden ascendente.
std::vector<std::uint32_t> union_de(const std::vector<FuenteLotes::Secuencia>& secuencias) {
    std::vector<std::uint32_t> ids;
    for (const auto& s : secuencias) {
        for (const std::int64_t id : *s) ids.push_back(static_cast<std::uint32_t>(id));
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Guarda y lee una lista de ids de 32 bits en un fichero (binario, de esta máquina).
// Fallan con std::runtime_error.
void guardar_ids(const std::string& ruta, const std::vector<std::uint32_t>& ids) {
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(ids.data()), static_cast<std::streamsize>(ids.size() * sizeof(std::uint32_t)));
    if (!f.flush()) throw std::runtime_error("no se puede escribir " + ruta);
}

std::vector<std::uint32_t> leer_ids(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary | std::ios::ate);
    if (!f) throw std::runtime_error("no se puede abrir " + ruta);
    const auto bytes = static_cast<std::size_t>(f.tellg());
    if (bytes % sizeof(std::uint32_t) != 0) throw std::runtime_error(ruta + " no es una lista de ids");
    std::vector<std::uint32_t> ids(bytes / sizeof(std::uint32_t));
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(ids.data()), static_cast<std::streamsize>(bytes))) {
        throw std::runtime_error("lectura corta de " + ruta);
    }
    return ids;
}

}  // namespace

// ---- preparar y aciertos ---------------------------------------------------------------------
// Aciertos: todas las filas pedidas están ya en la caché compartida de zelvar, frente al fichero
// proyectado, el arreglo en memoria, Redis (socket Unix) y memcached (socket Unix). Antes,
// `preparar` llena la caché de zelvar con todas las filas (por el agente, desde el servidor),
// anota qué filas quedaron en ella y carga en Redis y en memcached, a la vez, las filas que se
// les van a pedir.
namespace {

const std::vector<std::string> NOMBRES_ACIERTOS = {"zelvar", "fichero proyectado", "arreglo", "Redis MGET", "memcached mget"};
constexpr Distribucion DISTRIBUCIONES[] = {Distribucion::uniforme, Distribucion::zipf};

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

// Los sistemas de un proceso: los cinco con los lotes uniformes y luego los cinco con los de Zipf.
std::vector<SistemaConLotes> sistemas_aciertos(const Opciones& o, const TablaMedida& t, const ArregloFilas& arreglo,
                                               const std::vector<FuenteLotes::Secuencia>& ids, std::size_t primero) {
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

int orden_preparar(const Opciones& o) {
    const TablaMedida t = tabla_de(o);
    // El cliente que llena no adjunta la caché (la busca en una carpeta que no existe): todas sus
    // filas son fallos, y así no paga además la primera visita a cada página del fichero.
    if (::setenv("ZELVAR_DIR_CACHE", (o.texto("dir-cache") + "/no-existe").c_str(), 1) != 0) {
        throw std::runtime_error("no se puede poner ZELVAR_DIR_CACHE");
    }
    Instante inicio = ahora_monotono();
    llenar_cache(o.texto("agente"), t);
    const auto presentes = filas_en_cache(*abrir_cache(o.texto("dir-cache"), t.huella));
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

int orden_aciertos(const Opciones& o) {
    const TablaMedida t = tabla_de(o);
    usar_dir_cache(o);
    const auto presentes = leer_ids(o.texto("presentes"));
    const ArregloFilas arreglo = cargar_arreglo(t.ruta);
    std::vector<FuenteLotes::Secuencia> ids;
    std::vector<Medida> medidas;
    std::vector<std::size_t> de_zelvar;  // zelvar es el primero de los sistemas de cada distribución
    for (const Distribucion d : DISTRIBUCIONES) {
        const auto de_d = medidas_de({"aciertos", t.tabla.ancho, std::string(nombre_de(d))}, procesos_de(o), NOMBRES_ACIERTOS,
                                     ids.size() * NOMBRES_ACIERTOS.size());
        medidas.insert(medidas.end(), de_d.begin(), de_d.end());
        de_zelvar.push_back(ids.size() * NOMBRES_ACIERTOS.size());
        ids.push_back(ids_aciertos(d, presentes));
    }
    const auto plan = plan_de(o, procesos_de(o), ids.size() * NOMBRES_ACIERTOS.size());
    const auto turnos = turnos_de(medidas);
    CuentaCache contada;
    const auto valores = medir_rondas(
        plan, turnos,
        [&](int i) {
            return std::make_unique<TrabajadorLotes>(sistemas_aciertos(o, t, arreglo, ids, i * LOTES_FIJOS / plan.procesos),
                                                     t.semilla, t.tabla.ancho);
        },
        observar_cache_en_turnos(abrir_cache(o.texto("dir-cache"), t.huella), turnos,
                                 [&](std::size_t, const CuentaCache& c) { contada += c; }, de_zelvar));
    escribir_medidas(medidas, valores);
    std::uint64_t pedidas = 0;
    for (const std::size_t s : de_zelvar) pedidas += distintas_de(medidas, valores, s);
    escribir_cuadre({"aciertos", t.tabla.ancho}, pedidas, contada);
    return 0;
}

// ---- fallos ----------------------------------------------------------------------------------
// Fallos: cada lote pide filas que la caché no ha visto nunca (o que ya echó), así que van del
// agente al servidor de filas por TCP; frente a Redis por TCP y al límite del bucle local.
namespace {

const std::vector<std::string> NOMBRES_FALLOS = {"zelvar", "Redis MGET TCP", "bucle local"};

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
    const auto medidas = medidas_de({"fallos", ancho, "uniforme"}, procesos_de(o), NOMBRES_FALLOS);
    const auto turnos = turnos_de(medidas);
    const auto plan = plan_de(o, procesos_de(o), NOMBRES_FALLOS.size());
    CuentaCache suma;  // lo que la caché contó mientras medía zelvar
    const auto valores = medir_rondas(
        plan, turnos,
        [&](int i) {
            std::vector<SistemaConLotes> s;
            s.push_back({sistema_zelvar(o.texto("agente")), FuenteLotes::compartida(frescos, cursor)});
            s.push_back({sistema_redis(o.texto("redis"), ancho), FuenteLotes::ciclica(fijos, i * LOTES_FIJOS / plan.procesos)});
            s.push_back({sistema_bucle_local(bucle.puerto, ancho), FuenteLotes::ciclica(fijos, 0)});
            return std::make_unique<TrabajadorLotes>(std::move(s), t.semilla, ancho);
        },
        observar_cache_en_turnos(abrir_cache(o.texto("dir-cache"), t.huella), turnos,
                                 [&](std::size_t, const CuentaCache& c) { suma += c; }));
    escribir_medidas(medidas, valores);
    escribir_dato({"fallos", ancho}, "aciertos de caché (%)", suma.porcentaje_aciertos());
    escribir_dato({"fallos", ancho}, "vueltas a la tabla", static_cast<double>(suma.fallos) / t.tabla.filas);
    escribir_cuadre({"fallos", ancho}, distintas_de(medidas, valores, 0), suma);
    return 0;
}

// ---- métricas --------------------------------------------------------------------------------
// Métricas: el agente y el servidor con --metricas, raspados cada segundo desde fuera (lo hace
// bench/correr), frente a los mismos sin ellas, en las mismas rondas. Cada agente tiene su propia
// tabla con las mismas filas (la segunda en trozos de otro tamaño: otra huella) y, por eso, su
// propio fichero de caché en la misma carpeta: un mismo proceso cliente usa los dos.
namespace {

// Sistema 0: el agente sin métricas; sistema 1: el agente con ellas.
const std::vector<std::string> NOMBRES_METRICAS = {"sin métricas", "con métricas"};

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
    const auto medidas = medidas_de({nombre_carga, t.tabla.ancho, "uniforme"}, procesos_de(o), NOMBRES_METRICAS);
    const auto turnos = turnos_de(medidas);
    const auto plan = plan_de(o, procesos_de(o), NOMBRES_METRICAS.size());
    CuentaCache contadas[2];
    const auto anotar_en = [&](std::size_t s) { return [&contadas, s](std::size_t, const CuentaCache& c) { contadas[s] += c; }; };
    auto sin = observar_cache_en_turnos(abrir_cache(o.texto("dir-cache"), t.huella), turnos, anotar_en(0), {0});
    auto con = observar_cache_en_turnos(abrir_cache(o.texto("dir-cache"), huella_de(otra.cabecera)), turnos, anotar_en(1), {1});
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
    for (std::size_t s = 0; s < NOMBRES_METRICAS.size(); ++s) {
        const Clave clave{nombre_carga, t.tabla.ancho};
        escribir_dato(clave, "aciertos de caché (%) " + NOMBRES_METRICAS[s], contadas[s].porcentaje_aciertos());
        escribir_cuadre(clave, distintas_de(medidas, valores, s), contadas[s], NOMBRES_METRICAS[s]);
    }
    return 0;
}

// ---- mixto -----------------------------------------------------------------------------------
// Mixto: un flujo de Zipf por un agente cuya caché tiene sitio para el 10 % de las filas: las
// calientes se quedan en la caché compartida y el resto va al servidor. Frente a Redis (socket
// Unix), que recibe una y otra vez el principio del mismo flujo (sin caché, le da igual).
namespace {

// Largo del flujo de Zipf: 4096 lotes (16 Mi ids), más de lo que se pide en una medida.
constexpr std::size_t LOTES_FLUJO = 4096;

const std::vector<std::string> NOMBRES_MIXTO = {"zelvar", "Redis MGET"};

// Pide el flujo desde un proceso hijo hasta que el agente ha insertado tantas filas como caben en
// su caché: desde ahí se mide una caché llena, la de un agente que lleva tiempo en marcha.
// Devuelve los segundos que tardó.
double llenar_con_flujo(const std::string& agente, const FuenteLotes& flujo, const CacheFilas& cache,
                        std::uint32_t ancho) {
    const Instante inicio = ahora_monotono();
    ProcesoHijo hijo = ProcesoHijo::lanzar([&] {
        auto sistema = sistema_zelvar(agente);
        FuenteLotes lotes = flujo;
        std::vector<std::uint8_t> destino(FILAS_POR_LOTE * ancho);
        for (;;) {
            if (leer_contadores(cache).insertadas >= capacidad_de(cache)) return 0;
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
    const auto medidas = medidas_de({"mixto", t.tabla.ancho, "zipf"}, procesos_de(o), NOMBRES_MIXTO);
    const auto turnos = turnos_de(medidas);
    const auto plan = plan_de(o, procesos_de(o), NOMBRES_MIXTO.size());
    const auto cache = abrir_cache(o.texto("dir-cache"), t.huella);
    const double llenado = llenar_con_flujo(o.texto("agente"), FuenteLotes::compartida(flujo, cursor), *cache, t.tabla.ancho);
    escribir_dato({"mixto", t.tabla.ancho}, "segundos para llenar la caché con el flujo", llenado);
    std::map<std::size_t, std::vector<double>> tasas;  // la tasa de aciertos (%) de cada turno de zelvar, por ronda
    CuentaCache contada;
    const auto anotar_tasa = [&](std::size_t turno, const CuentaCache& c) {
        tasas[turno].push_back(c.porcentaje_aciertos());
        contada += c;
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
        observar_cache_en_turnos(cache, turnos, anotar_tasa));
    escribir_medidas(medidas, valores);
    for (const auto& [turno, valores_tasa] : tasas) escribir_rondas(medidas[turno].clave, "tasa de aciertos (%)", valores_tasa);
    escribir_cuadre({"mixto", t.tabla.ancho}, distintas_de(medidas, valores, 0), contada);
    return 0;
}

// ---- disco -----------------------------------------------------------------------------------
// Disco: un agente solo con el fichero de la tabla sirve filas que no tiene en caché leyéndolas
// del disco, frente a un bucle de pread con los mismos hilos. En frío se sueltan las páginas
// del fichero antes de cada turno; en caliente el fichero está entero en memoria.
namespace {

// Pide al sistema que suelte las páginas del fichero que tiene en memoria (sin tocar las de
// otros ficheros). Falla con std::runtime_error si el sistema no lo acepta.
void soltar_paginas(int fd) {
    const int r = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (r != 0) throw std::runtime_error("posix_fadvise(DONTNEED) falló: " + texto_de_error(r));
}

// Lee el fichero entero para dejarlo en la caché de páginas. Falla con std::runtime_error.
void calentar_paginas(int fd) {
    std::vector<char> bloque(8u << 20);
    off_t desplazamiento = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, bloque.data(), bloque.size(), desplazamiento);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("lectura fallida al calentar: " + texto_de_error(errno));
        if (n == 0) return;
        desplazamiento += n;
    }
}

// Fracción (0 a 1) de las páginas del fichero que están en memoria.
// Falla con std::runtime_error si no se puede saber.
double fraccion_residente(int fd) {
    struct stat estado {};
    if (::fstat(fd, &estado) != 0) throw std::runtime_error("no se puede medir la tabla: " + texto_de_error(errno));
    const Proyeccion proyeccion(fd, static_cast<std::size_t>(estado.st_size), "la tabla");
    const std::size_t longitud = proyeccion.largo();
    const std::size_t pagina = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> residentes((longitud + pagina - 1) / pagina);
    // mincore no escribe en la región: solo pide una dirección sin const.
    if (::mincore(const_cast<std::uint8_t*>(proyeccion.datos()), longitud, residentes.data()) != 0) {
        throw std::runtime_error("mincore falló: " + texto_de_error(errno));
    }
    std::size_t n = 0;
    for (const unsigned char r : residentes) n += r & 1u;
    return static_cast<double>(n) / static_cast<double>(residentes.size());
}

// Los sistemas de cada proceso: zelvar y, para cada número de procesos, un pread con los hilos
// del agente repartidos entre ellos (así la suma de hilos es siempre la misma).
std::vector<SistemaConLotes> sistemas_disco(const Opciones& o, const TablaMedida& t, const std::vector<int>& procesos,
                                            const FuenteLotes& para_zelvar, const FuenteLotes& para_pread) {
    const int hilos = static_cast<int>(o.entero("hilos", "64"));
    std::vector<SistemaConLotes> s;
    s.push_back({sistema_zelvar(o.texto("agente")), para_zelvar});
    for (const int p : procesos) s.push_back({sistema_pread(t.ruta, std::max(1, hilos / p)), para_pread});
    return s;
}

}  // namespace

int orden_disco(const Opciones& o) {
    const TablaMedida t = tabla_de(o);
    usar_dir_cache(o);
    const bool frio = o.entero("frio", "1") != 0;
    const Descriptor fichero = abrir_lectura(t.ruta);
    const std::string carga = frio ? "disco frío" : "disco caliente";
    if (frio) {
        soltar_paginas(fichero.get());
        escribir_dato({carga, t.tabla.ancho}, "páginas en memoria tras soltarlas (%)", 100 * fraccion_residente(fichero.get()));
    } else {
        calentar_paginas(fichero.get());
        escribir_dato({carga, t.tabla.ancho}, "páginas en memoria al empezar (%)", 100 * fraccion_residente(fichero.get()));
    }
    // Dos recorridos sin repeticiones distintos: ni el agente ni pread ven dos veces la misma fila.
    const auto para_zelvar = secuencia_de_ids(recorrido_sin_repetir(t.tabla.filas, 31), nullptr);
    const auto para_pread = secuencia_de_ids(recorrido_sin_repetir(t.tabla.filas, 32), nullptr);
    CursorCompartido cursor_zelvar, cursor_pread;
    const auto procesos = procesos_de(o);
    std::vector<Medida> medidas;
    for (std::size_t k = 0; k < procesos.size(); ++k) {
        const Clave clave{carga, t.tabla.ancho, "uniforme", procesos[k]};
        medidas.push_back({clave, "zelvar", {0, procesos[k]}});
        medidas.push_back({clave, "pread", {1 + k, procesos[k]}});
    }
    const auto plan = plan_de(o, procesos, 1 + procesos.size());
    const auto turnos = turnos_de(medidas);
    CuentaCache contada;
    auto contar = observar_cache_en_turnos(abrir_cache(o.texto("dir-cache"), t.huella), turnos,
                                           [&](std::size_t, const CuentaCache& c) { contada += c; });
    const auto observar = [&](std::size_t turno, bool antes) {
        if (frio && antes) soltar_paginas(fichero.get());
        contar(turno, antes);
    };
    const auto valores = medir_rondas(
        plan, turnos,
        [&](int) {
            return std::make_unique<TrabajadorLotes>(
                sistemas_disco(o, t, procesos, FuenteLotes::compartida(para_zelvar, cursor_zelvar),
                               FuenteLotes::compartida(para_pread, cursor_pread)),
                t.semilla, t.tabla.ancho);
        },
        observar);
    escribir_medidas(medidas, valores);
    escribir_cuadre({carga, t.tabla.ancho}, distintas_de(medidas, valores, 0), contada);
    if (!frio) {
        // La máquina puede devolver al disco páginas que cree frías: esto dice cuánto quedó.
        escribir_dato({carga, t.tabla.ancho}, "páginas en memoria al terminar (%)", 100 * fraccion_residente(fichero.get()));
    }
    return 0;
}

}  // namespace zelvar::comparacion
