// zelvar-comparar: los clientes que miden zelvar frente a lo que se usaría en su lugar.
// bench/correr los lanza con los servidores ya arrancados y junta sus líneas en el informe.
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <string_view>

#include "comparacion/plan.hpp"

namespace {

using namespace zelvar::comparacion;

struct OrdenConocida {
    std::string_view nombre;
    int (*correr)(const Opciones&);
};

constexpr OrdenConocida ORDENES[] = {
    {"preparar", orden_preparar}, {"aciertos", orden_aciertos}, {"fallos", orden_fallos},
    {"disco", orden_disco},       {"mixto", orden_mixto},       {"arranque", orden_arranque},
    {"metricas", orden_metricas},
};

int uso() {
    (void)std::fputs("uso: zelvar-comparar ORDEN --opcion valor ...\n"
                     "órdenes: preparar aciertos fallos disco mixto arranque metricas\n",
                     stderr);  // si no se puede escribir, el estado 2 lo dice igual
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return uso();
    // Un par que cierra no debe matar al proceso: enviar_todo lo ve como un fallo.
    (void)::signal(SIGPIPE, SIG_IGN);  // no falla con una señal y una acción válidas
    // Con el funcionamiento degradado, un fallo daría filas a cero en vez de un error.
    if (::setenv("ZELVAR_DEGRADAR", "0", 1) != 0) return 1;
    for (const OrdenConocida& orden : ORDENES) {
        if (orden.nombre != argv[1]) continue;
        try {
            return orden.correr(Opciones(argc, argv, 2));
        } catch (const std::exception& e) {
            (void)std::fprintf(stderr, "zelvar-comparar %s: %s\n", argv[1], e.what());  // el estado 1 lo dice igual
            return 1;
        }
    }
    return uso();
}
