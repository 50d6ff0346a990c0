// Disco: un agente solo con el fichero de la tabla sirve filas que no tiene en caché leyéndolas
// del disco, frente a un bucle de pread con los mismos hilos. En frío se sueltan las páginas
// del fichero antes de cada turno; en caliente el fichero está entero en memoria.
#include <memory>

#include "comparacion/lotes.hpp"
#include "comparacion/medida.hpp"
#include "comparacion/ordenes.hpp"
#include "comparacion/paginas.hpp"
#include "comparacion/sistemas.hpp"
#include "comparacion/trabajador_lotes.hpp"

namespace zelvar::comparacion {
namespace {

const std::vector<std::string> NOMBRES = {"zelvar", "pread"};

}  // namespace

int orden_disco(const Opciones& o) {
    const TablaMedida t = tabla_de(o);
    const bool frio = o.entero("frio", "1") != 0;
    const int hilos = static_cast<int>(o.entero("hilos", "64"));
    const Descriptor fichero = abrir_lectura(t.ruta);
    const std::string carga = frio ? "disco frío" : "disco caliente";
    if (frio) {
        soltar_paginas(fichero.get());
        escribir_dato({carga, t.tabla.ancho}, "páginas en memoria tras soltarlas (%)", 100 * fraccion_residente(fichero.get()));
    } else {
        calentar_paginas(fichero.get());
    }
    // Dos recorridos sin repeticiones distintos: ni el agente ni pread ven dos veces la misma fila.
    const auto para_zelvar = secuencia_de_ids(recorrido_sin_repetir(t.tabla.filas, 31), nullptr);
    const auto para_pread = secuencia_de_ids(recorrido_sin_repetir(t.tabla.filas, 32), nullptr);
    CursorCompartido cursor_zelvar, cursor_pread;
    const auto observar = [&](std::size_t, bool antes) {
        if (frio && antes) soltar_paginas(fichero.get());
    };
    for (const int p : procesos_de(o)) {
        const auto medidas = medir_rondas(
            plan_de(o, p, NOMBRES.size()),
            [&](int) {
                std::vector<SistemaConLotes> s;
                s.push_back({sistema_zelvar(o.texto("agente")), FuenteLotes::compartida(para_zelvar, cursor_zelvar)});
                s.push_back({sistema_pread(t.ruta, std::max(1, hilos / p)), FuenteLotes::compartida(para_pread, cursor_pread)});
                return std::make_unique<TrabajadorLotes>(std::move(s), t.semilla, t.tabla.ancho);
            },
            observar);
        escribir_medidas({carga, t.tabla.ancho, "uniforme", p}, NOMBRES, medidas);
    }
    return 0;
}

}  // namespace zelvar::comparacion
