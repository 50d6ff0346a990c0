#include "comparacion/rondas.hpp"

#include <stdexcept>
#include <string>

#include "comparacion/proceso.hpp"

namespace zelvar::comparacion {
namespace {

// Lo que el proceso que mide manda a cada hijo: un turno o el final.
struct Orden {
    std::uint32_t sistema = 0;
    std::uint32_t fin = 0;
    std::int64_t plazo = 0;
};
static_assert(sizeof(Orden) == 16);
static_assert(offsetof(Orden, sistema) == 0);
static_assert(offsetof(Orden, fin) == 4);
static_assert(offsetof(Orden, plazo) == 8);

// Un hijo que mide, con sus dos tuberías (órdenes hacia él y cuentas desde él).
struct Medidor {
    ProcesoHijo proceso;
    Descriptor ordenes;
    Descriptor cuentas;
};

// El cuerpo del hijo: prepara su trabajador, avisa y atiende órdenes hasta el final.
int atender(const FabricaTrabajador& fabricar, int indice, int ordenes, int cuentas) {
    auto trabajador = fabricar(indice);
    const char listo = 'L';
    if (!enviar_todo(cuentas, &listo, 1)) return 1;
    Orden orden;
    while (recibir_todo(ordenes, &orden, sizeof orden) && orden.fin == 0) {
        const Cuenta cuenta = trabajador->correr(orden.sistema, orden.plazo);
        if (!enviar_todo(cuentas, &cuenta, sizeof cuenta)) return 1;
    }
    trabajador.reset();
    return 0;
}

Medidor lanzar_medidor(const FabricaTrabajador& fabricar, int indice) {
    Tuberia hacia = crear_tuberia();
    Tuberia desde = crear_tuberia();
    const int leer_ordenes = hacia.lectura.get();
    const int escribir_cuentas = desde.escritura.get();
    Medidor m;
    m.proceso = ProcesoHijo::lanzar([&] { return atender(fabricar, indice, leer_ordenes, escribir_cuentas); });
    m.ordenes = std::move(hacia.escritura);
    m.cuentas = std::move(desde.lectura);
    return m;  // los extremos del hijo se cierran aquí, en el padre
}

std::runtime_error caido(std::size_t indice) {
    return std::runtime_error("el proceso de medida " + std::to_string(indice) + " terminó antes de tiempo");
}

// Un turno: todos los hijos miden `sistema` a la vez; devuelve la suma de sus filas por segundo.
double turno(std::vector<Medidor>& medidores, std::size_t sistema, Instante plazo) {
    const Orden orden{static_cast<std::uint32_t>(sistema), 0, plazo};
    for (std::size_t i = 0; i < medidores.size(); ++i) {
        if (!enviar_todo(medidores[i].ordenes.get(), &orden, sizeof orden)) throw caido(i);
    }
    double filas_por_segundo = 0.0;
    for (std::size_t i = 0; i < medidores.size(); ++i) {
        Cuenta c;
        if (!recibir_todo(medidores[i].cuentas.get(), &c, sizeof c) || c.ns <= 0) throw caido(i);
        filas_por_segundo += static_cast<double>(c.filas) * 1e9 / static_cast<double>(c.ns);
    }
    return filas_por_segundo;
}

void terminar(std::vector<Medidor>& medidores) {
    const Orden fin{0, 1, 0};
    for (std::size_t i = 0; i < medidores.size(); ++i) {
        if (!enviar_todo(medidores[i].ordenes.get(), &fin, sizeof fin)) throw caido(i);
        medidores[i].ordenes.cerrar();
        if (medidores[i].proceso.esperar() != 0) throw caido(i);
    }
}

}  // namespace

std::vector<std::vector<double>> medir_rondas(const PlanRondas& plan, const FabricaTrabajador& fabricar,
                                              const ObservadorTurno& observar) {
    std::vector<Medidor> medidores;
    for (int i = 0; i < plan.procesos; ++i) medidores.push_back(lanzar_medidor(fabricar, i));
    for (std::size_t i = 0; i < medidores.size(); ++i) {
        char listo = 0;
        if (!recibir_todo(medidores[i].cuentas.get(), &listo, 1) || listo != 'L') throw caido(i);
    }
    std::vector<std::vector<double>> resultados(plan.sistemas);
    for (int ronda = 0; ronda <= plan.rondas; ++ronda) {
        for (std::size_t s = 0; s < plan.sistemas; ++s) {
            if (observar) observar(s, true);
            const double valor = turno(medidores, s, plan.plazo);
            if (observar) observar(s, false);
            if (ronda > 0) resultados[s].push_back(valor);  // la ronda 0 calienta
        }
    }
    terminar(medidores);
    return resultados;
}

}  // namespace zelvar::comparacion
