// Fuzzing de los argumentos de la herramienta: la entrada, partida por sus bytes 0, es argv a
// partir de la orden (argv[0] elige crear, pedir o cache). Lo aceptado está dentro de sus
// límites; lo rechazado trae un mensaje.
#include "apoyo/argumentos_fuzz.hpp"
#include "herramienta/analisis.hpp"

namespace zelvar {
namespace {

void romper(const char* que) { prueba::romper_fuzz("fuzz_argumentos", que); }

void crear(const prueba::ArgumentosFuzz& a) {
    const ResultadoOrdenes<PedidoCrear> r = analizar_crear(a.argc(), a.argv());
    if (!r.opciones) {
        if (r.error.empty()) romper("crear: rechazo sin mensaje");
        return;
    }
    const PedidoCrear& p = *r.opciones;
    if (!p.ruta || p.ruta->empty() || !p.filas || !p.ancho) romper("crear: falta algo obligatorio");
    if (*p.filas < 1 || *p.ancho < 1 || *p.ancho > 1'048'576) romper("crear: --filas o --ancho fuera de límites");
    if (p.filas_por_trozo && *p.filas_por_trozo < 1) romper("crear: --filas-por-trozo 0");
}

void pedir(const prueba::ArgumentosFuzz& a) {
    const ResultadoOrdenes<PedidoPedir> r = analizar_pedir(a.argc(), a.argv());
    if (!r.opciones) {
        if (r.error.empty()) romper("pedir: rechazo sin mensaje");
        return;
    }
    const PedidoPedir& p = *r.opciones;
    if (p.direccion.empty() || p.ids.empty()) romper("pedir: sin dirección o sin ids");
    for (const std::int64_t id : p.ids) {
        if (id < 0) romper("pedir: id negativo");
    }
}

void cache(const prueba::ArgumentosFuzz& a) {
    const ResultadoOrdenes<PedidoCache> r = analizar_cache(a.argc(), a.argv());
    if (!r.opciones) {
        if (r.error.empty()) romper("cache: rechazo sin mensaje");
        return;
    }
    const PedidoCache& p = *r.opciones;
    if (p.objetivo.empty()) romper("cache: sin objetivo");
    if (!p.dir.empty() && !p.huella) romper("cache: --dir sin huella");
    if (p.huella && p.objetivo.size() != 16) romper("cache: huella que no son 16 cifras");
}

}  // namespace
}  // namespace zelvar

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    using namespace zelvar;
    const prueba::ArgumentosFuzz args(datos, tam);
    if (args.argc() == 0) return 0;
    const std::string_view orden = args.argv()[0];
    if (orden == "crear") crear(args);
    if (orden == "pedir") pedir(args);
    if (orden == "cache") cache(args);
    // Con otra orden, las tres analizan los mismos argumentos: ninguna debe romperse.
    if (orden != "crear" && orden != "pedir" && orden != "cache") {
        crear(args);
        pedir(args);
        cache(args);
    }
    return 0;
}
