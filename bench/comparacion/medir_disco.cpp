// Disco: un agente solo con el fichero de la tabla sirve filas que no tiene en caché leyéndolas
// del disco, frente a un bucle de pread con los mismos hilos. En frío se sueltan las páginas
// del fichero antes de cada turno; en caliente el fichero está entero en memoria.
#include <algorithm>
#include <memory>

#include "cliente/cache/cache_filas.hpp"
#include "comparacion/abrir_lectura.hpp"
#include "comparacion/lotes.hpp"
#include "comparacion/medida.hpp"
#include "comparacion/ordenes.hpp"
#include "comparacion/paginas.hpp"
#include "comparacion/sistemas.hpp"
#include "comparacion/trabajador_lotes.hpp"

namespace zelvar::comparacion {
namespace {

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
    auto contar = observar_cache_en_turnos(ruta_cache_en(o.texto("dir-cache"), t.huella), turnos,
                                           [&](std::size_t, const CuentaCache& c) {
                                               contada.aciertos += c.aciertos;
                                               contada.fallos += c.fallos;
                                           });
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
