// Medida en rondas con varios procesos a la vez: en cada ronda se mide cada sistema por turno,
// así que las razones entre sistemas salen de medidas tomadas juntas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "comun/reloj.hpp"

namespace zelvar::comparacion {

// Lo que hizo un proceso en un turno: filas traídas y nanosegundos que tardó.
struct Cuenta {
    std::uint64_t filas = 0;
    std::int64_t ns = 0;
};
static_assert(sizeof(Cuenta) == 16);
static_assert(offsetof(Cuenta, filas) == 0);
static_assert(offsetof(Cuenta, ns) == 8);

// Lo que mide un proceso hijo; se construye ya dentro del hijo.
class Trabajador {
public:
    virtual ~Trabajador() = default;
    // Trae lotes con el sistema `sistema` hasta que pase al menos `plazo`, y cuenta.
    // Falla con std::runtime_error si el sistema falla o da filas equivocadas.
    virtual Cuenta correr(std::size_t sistema, Instante plazo) = 0;
};

struct PlanRondas {
    int procesos = 1;          // procesos que miden a la vez
    int rondas = 5;            // rondas medidas, tras una de calentamiento que no cuenta
    std::size_t sistemas = 1;  // turnos por ronda
    Instante plazo = ms(300);  // duración de cada turno
};

// Construye el trabajador del proceso `proceso` (de 0 a procesos - 1), dentro del hijo.
using FabricaTrabajador = std::function<std::unique_ptr<Trabajador>(int proceso)>;
// Se llama en el proceso que mide justo antes (antes = true) y justo después de cada turno.
using ObservadorTurno = std::function<void(std::size_t sistema, bool antes)>;

// Lanza los procesos, espera a que todos estén preparados y corre las rondas: en cada una, un
// turno por sistema en el que todos los procesos miden a la vez. Quien llama no debe tener hilos.
// Devuelve, para cada sistema, las filas por segundo de cada ronda medida (la suma de los
// procesos). Falla con std::runtime_error si un proceso falla (su motivo sale por su salida de
// error); los procesos que queden se matan.
std::vector<std::vector<double>> medir_rondas(const PlanRondas& plan, const FabricaTrabajador& fabricar,
                                              const ObservadorTurno& observar = {});

}  // namespace zelvar::comparacion
