// Fuzzing de la línea de órdenes del agente: la entrada, partida por sus bytes 0, es argv.
// Unas opciones aceptadas están dentro de sus límites; un rechazo trae su texto para la salida
// de errores, acabado en salto de línea.
#include "agente/linea_de_ordenes.hpp"
#include "apoyo/argumentos_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    using namespace zelvar;
    const prueba::ArgumentosFuzz args(datos, tam);
    const AnalisisOrdenes r = analizar_ordenes(args.argc(), args.argv());
    const auto romper = [](const char* que) { prueba::romper_fuzz("fuzz_linea_de_ordenes", que); };
    if (!r.opciones) {
        if (r.error.empty() || r.error.back() != '\n') romper("error sin texto o sin salto de línea");
        return 0;
    }
    const Opciones& o = *r.opciones;
    if (!r.error.empty()) romper("opciones aceptadas con texto de error");
    if (o.servidor.empty() && o.fichero.empty()) romper("ni servidor ni fichero");
    if (o.filas < 1 || o.filas > 68719476736ull) romper("--filas fuera de límites");
    if (o.hilos_disco < 1 || o.hilos_disco > 1024) romper("--hilos-disco fuera de límites");
    if (o.fallos_para_disco < 1 || o.fallos_para_disco > 1048576) romper("--fallos-para-disco fuera de límites");
    if (o.reintento_red < 1 || o.reintento_red > 86400) romper("--reintento-red fuera de límites");
    return 0;
}
