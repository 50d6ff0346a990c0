// zelvar-agente: el agente de filas de una máquina.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "agente/arranque.hpp"
#include "agente/linea_de_ordenes.hpp"
#include "comun/registrar.hpp"
#include "zelvar/zelvar.h"

int main(int argc, char** argv) {
    // `zelvar-agente --version`, sola: la versión en la salida estándar. Cualquier otra línea de
    // órdenes va al analizador, también si contiene --version.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        return std::puts(zelvar_version()) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    const zelvar::AnalisisOrdenes analisis = zelvar::analizar_ordenes(argc, argv);
    if (!analisis.opciones) {
        (void)std::fputs(analisis.error.c_str(), stderr);
        return analisis.estado;
    }
    // El enlace del agente nunca rellena con ceros: cada fallo cuenta para pasar al disco.
    if (::setenv("ZELVAR_DEGRADAR", "0", 1) != 0) {
        (void)std::fputs("no se puede fijar ZELVAR_DEGRADAR\n", stderr);
        return 1;
    }
    (void)std::signal(SIGPIPE, SIG_IGN);  // no puede fallar con una señal válida
    try {
        zelvar::arrancar(*analisis.opciones);
    } catch (const std::exception& e) {
        zelvar::registrar("ERROR: {}", e.what());
    } catch (...) {
        zelvar::registrar("ERROR: {}", "error desconocido");
    }
    return 1;
}
