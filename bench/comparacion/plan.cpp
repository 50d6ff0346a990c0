/*
 * Implements the plan of a pass: parsing option pairs, reading store addresses and the measured
 * table, setting the cache directory in the environment, and expanding process counts and system
 * names into measurements and their turns. The constructor fills the Opciones map once, and
 * tabla_de, procesos_de and plan_de only read it afterwards. medidas_de builds the Medida list
 * that turnos_de then reduces to turns in the same order.
 */
#include "comparacion/plan.hpp"

#include <stdlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "comun/decimal.hpp"
#include "protocolo/escucha.hpp"

namespace zelvar::comparacion {
namespace {

std::uint64_t leer_entero(std::string_view texto, const std::string& nombre) {
    // The bounds span all of uint64; a false result means the text was not a valid decimal.
    const auto n = leer_decimal(texto, 0, std::numeric_limits<std::uint64_t>::max());
    if (!n) throw std::invalid_argument("--" + nombre + " necesita un entero: " + std::string(texto));
    return *n;
}

}  // namespace

Opciones::Opciones(int argc, const char* const* argv, int desde) {
    for (int i = desde; i < argc; i += 2) {
        const std::string_view a = argv[i];
        if (a.size() < 3 || a.substr(0, 2) != "--") throw std::invalid_argument("no es una opción: " + std::string(a));
        if (i + 1 >= argc) throw std::invalid_argument("falta el valor de " + std::string(a));
        valores_[std::string(a.substr(2))] = argv[i + 1];
    }
}

std::string Opciones::texto(const std::string& nombre) const {
    const auto v = valores_.find(nombre);
    if (v == valores_.end()) throw std::invalid_argument("falta --" + nombre);
    return v->second;
}

std::string Opciones::texto(const std::string& nombre, const std::string& por_defecto) const {
    const auto v = valores_.find(nombre);
    return v == valores_.end() ? por_defecto : v->second;
}

std::uint64_t Opciones::entero(const std::string& nombre, const std::string& por_defecto) const {
    return leer_entero(por_defecto.empty() ? texto(nombre) : texto(nombre, por_defecto), nombre);
}

std::vector<int> Opciones::lista(const std::string& nombre, const std::string& por_defecto) const {
    const std::string todo = texto(nombre, por_defecto);
    std::vector<int> numeros;
    std::size_t inicio = 0;
    while (inicio <= todo.size()) {
        const std::size_t coma = std::min(todo.find(',', inicio), todo.size());
        const std::uint64_t n = leer_entero(std::string_view(todo).substr(inicio, coma - inicio), nombre);
        if (n == 0 || n > 64) throw std::invalid_argument("--" + nombre + ": cada número va de 1 a 64");
        numeros.push_back(static_cast<int>(n));
        inicio = coma + 1;
    }
    return numeros;
}

Direccion leer_direccion(const std::string& texto) {
    Direccion d;
    // rfind at position 0 tests only for the "unix:" prefix; everything after it is the socket
    // path, which must not be empty.
    if (texto.rfind("unix:", 0) == 0) {
        d.ruta = texto.substr(5);
        if (d.ruta.empty()) throw std::invalid_argument("dirección no válida: " + texto);
        return d;
    }
    const auto tcp = analizar_escucha(texto);
    // Port 0 is rejected here; the same text is converted again below to fill the narrowed field.
    if (!tcp || std::stoul(tcp->puerto) == 0) throw std::invalid_argument("dirección no válida: " + texto);
    d.host = tcp->host;
    d.puerto = static_cast<std::uint16_t>(std::stoul(tcp->puerto));
    return d;
}

TablaMedida tabla_de(const Opciones& o) {
    TablaMedida t;
    t.ruta = o.texto("tabla");
    t.tabla = leer_tabla(t.ruta);
    t.huella = huella_de(t.tabla.cabecera);
    t.semilla = o.entero("semilla");
    return t;
}

void usar_dir_cache(const Opciones& o) {
    // The last argument 1 overwrites any ZELVAR_DIR_CACHE already in the environment.
    if (::setenv("ZELVAR_DIR_CACHE", o.texto("dir-cache").c_str(), 1) != 0) {
        throw std::runtime_error("no se puede poner ZELVAR_DIR_CACHE");
    }
}

std::vector<int> procesos_de(const Opciones& o) { return o.lista("procesos", "1,2,4"); }

PlanRondas plan_de(const Opciones& o, const std::vector<int>& procesos, std::size_t sistemas) {
    PlanRondas p;
    // The plan is sized for the largest count, so "1,2,4" gives 4; procesos must not be empty,
    // because the result of max_element is dereferenced.
    p.procesos = *std::max_element(procesos.begin(), procesos.end());
    p.sistemas = sistemas;
    p.rondas = static_cast<int>(o.entero("rondas", "5"));
    p.plazo = ms(static_cast<std::int64_t>(o.entero("plazo-ms", "300")));
    // Without --calentar-ms the warm-up lasts as long as one turn's plazo, 300 ms by default.
    p.calentamiento = o.tiene("calentar-ms") ? ms(static_cast<std::int64_t>(o.entero("calentar-ms"))) : p.plazo;
    if (p.rondas < 1 || p.plazo <= 0) throw std::invalid_argument("hace falta al menos una ronda y un plazo");
    return p;
}

std::vector<Medida> medidas_de(const Clave& clave, const std::vector<int>& procesos,
                               const std::vector<std::string>& nombres, std::size_t primero) {
    std::vector<Medida> medidas;
    // Process counts form the outer loop: with procesos {1,2}, nombres {a,b} and primero 3, the
    // turns come out as {3,1}, {4,1}, {3,2}, {4,2}.
    for (const int p : procesos) {
        Clave con_procesos = clave;
        con_procesos.procesos = p;
        for (std::size_t s = 0; s < nombres.size(); ++s) medidas.push_back({con_procesos, nombres[s], {primero + s, p}});
    }
    return medidas;
}

std::vector<Turno> turnos_de(const std::vector<Medida>& medidas) {
    std::vector<Turno> turnos;
    for (const Medida& m : medidas) turnos.push_back(m.turno);
    return turnos;
}

}  // namespace zelvar::comparacion
