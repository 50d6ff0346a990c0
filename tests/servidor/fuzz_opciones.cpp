// Fuzzing de la línea de órdenes de zelvar-servidor: la entrada, partida por sus bytes 0, es
// argv. Unas opciones aceptadas traen fichero, al menos una dirección que se sabe partir y
// hilos dentro de sus límites; un rechazo trae su texto acabado en salto de línea.
#include "apoyo/argumentos_fuzz.hpp"
#include "protocolo/escucha.hpp"
#include "servidor/opciones.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    using namespace zelvar;
    const prueba::ArgumentosFuzz args(datos, tam);
    const auto r = leer_opciones(args.argc(), args.argv());
    const auto romper = [](const char* que) { prueba::romper_fuzz("fuzz_opciones", que); };
    if (!r.opciones) {
        if (r.error.empty() || r.error.back() != '\n') romper("error sin texto o sin salto de línea");
        return 0;
    }
    const auto& o = *r.opciones;
    if (o.fichero.empty()) romper("sin fichero");
    if (o.escuchas.empty()) romper("sin direcciones de escucha");
    for (const std::string& e : o.escuchas) {
        const auto d = analizar_escucha(e);
        if (!d || d->host.empty() || d->puerto.empty()) romper("dirección aceptada que no se parte");
    }
    if (o.hilos > 1024) romper("--hilos fuera de límites");
    return 0;
}
