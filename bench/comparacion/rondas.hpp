// Medida en rondas con varios procesos a la vez. Los procesos se crean una vez, se calientan con
// cada sistema y luego, en cada ronda, miden todos los turnos por orden: las razones entre
// sistemas salen de medidas tomadas juntas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "comun/reloj.hpp"

namespace zelvar::comparacion {

// Lo que hizo un proceso en un turno: filas traídas, nanosegundos que tardó, ids distintos de
// cada petición sumados (0 si el sistema no los cuenta) y lo que tardó cada petición (ns).
struct Cuenta {
    std::uint64_t filas = 0;
    std::int64_t ns = 0;
    std::uint64_t distintas = 0;
    std::vector<std::int64_t> latencias;
};

// Latencia por petición de un turno en una ronda, en ns, con las peticiones de todos sus
// procesos juntas (cuantiles por rango más cercano: el valor de la posición ⌈q·n⌉ de las
// ordenadas; con menos de 1000 peticiones, el p99,9 es la más lenta).
struct Latencias {
    std::int64_t p50 = 0;
    std::int64_t p99 = 0;
    std::int64_t p999 = 0;
    std::uint64_t peticiones = 0;
};

// Los cuantiles de `muestras` (se reordena); todo a 0 si está vacía.
Latencias latencias_de(std::vector<std::int64_t>& muestras);

// Lo que midió un turno en una ronda, con sus procesos sumados.
struct RondaTurno {
    double filas_por_segundo = 0.0;
    std::uint64_t filas = 0;
    std::uint64_t distintas = 0;
    Latencias latencias;
};

// Lo que mide un proceso hijo; se construye ya dentro del hijo.
class Trabajador {
public:
    virtual ~Trabajador() = default;
    // Usa el sistema `sistema` hasta haber tocado todo lo que luego medirá (o al menos durante
    // `plazo`), para que la medida no pague la primera visita a cada página.
    virtual void calentar(std::size_t sistema, Instante plazo) = 0;
    // Trae lotes con el sistema `sistema` hasta que pase al menos `plazo`, y cuenta.
    // Ambas fallan con std::runtime_error si el sistema falla o da filas equivocadas.
    virtual Cuenta correr(std::size_t sistema, Instante plazo) = 0;
};

// Un turno de cada ronda: el sistema `sistema` con los `procesos` primeros procesos a la vez.
struct Turno {
    std::size_t sistema = 0;
    int procesos = 1;
};

struct PlanRondas {
    int procesos = 1;          // procesos que se crean (el máximo de los turnos)
    std::size_t sistemas = 1;  // sistemas de cada trabajador
    int rondas = 5;
    Instante plazo = ms(300);          // duración de cada turno
    Instante calentamiento = ms(300);  // plazo de calentar (lo usan las fuentes compartidas)
};

// Construye el trabajador del proceso `proceso` (de 0 a procesos - 1), dentro del hijo.
using FabricaTrabajador = std::function<std::unique_ptr<Trabajador>(int proceso)>;
// Se llama en el proceso que mide justo antes (antes = true) y justo después de cada turno, con el
// índice del turno en la lista.
using ObservadorTurno = std::function<void(std::size_t turno, bool antes)>;

// Lanza los procesos, espera a que estén preparados, los calienta con cada sistema (todos a la
// vez) y corre las rondas. Quien llama no debe tener hilos. Devuelve, para cada turno, lo medido
// en cada ronda (filas por segundo: la suma de las de sus procesos). Falla con std::runtime_error si un proceso
// falla (su motivo sale por su salida de error) o un turno pide más procesos de los que hay; los
// procesos que queden se matan.
std::vector<std::vector<RondaTurno>> medir_rondas(const PlanRondas& plan, const std::vector<Turno>& turnos,
                                                  const FabricaTrabajador& fabricar,
                                                  const ObservadorTurno& observar = {});

}  // namespace zelvar::comparacion
