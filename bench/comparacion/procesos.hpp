// Los procesos de una medida: hijos propios con sus tuberías y la medida en rondas con varios
// procesos a la vez. Los procesos se crean una vez, se calientan con cada sistema y luego, en cada
// ronda, miden todos los turnos por orden: las razones entre sistemas salen de medidas tomadas juntas.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comun/descriptor.hpp"
#include "comun/reloj.hpp"
#include "red_local.hpp"  // enviar_todo y recibir_todo

namespace zelvar::comparacion {

// Un proceso hijo propio. Muere con SIGKILL si muere quien lo creó, y al destruirse el objeto
// se mata (SIGKILL) y se recoge si sigue vivo. Se mueve, no se copia.
class ProcesoHijo {
public:
    ProcesoHijo() = default;
    ProcesoHijo(ProcesoHijo&& otro) noexcept;
    ProcesoHijo& operator=(ProcesoHijo&& otro) noexcept;
    ProcesoHijo(const ProcesoHijo&) = delete;
    ProcesoHijo& operator=(const ProcesoHijo&) = delete;
    ~ProcesoHijo();

    // Crea el hijo con fork y corre en él `cuerpo`; el hijo sale con _exit del valor devuelto, o
    // con 1 tras escribir el motivo en la salida de error si `cuerpo` lanza. Quien llama no debe
    // tener hilos. Falla con std::runtime_error si fork falla.
    static ProcesoHijo lanzar(const std::function<int()>& cuerpo);

    // Espera a que termine: su estado de salida, 128 + la señal que lo mató, o -1 si no había hijo.
    int esperar();
    // Lo mata con SIGKILL y lo recoge, si había hijo.
    void matar() noexcept;

private:
    explicit ProcesoHijo(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};

// Los dos extremos de una tubería, cerrados al ejecutar otro programa.
struct Tuberia {
    Descriptor lectura;
    Descriptor escritura;
};
// Falla con std::runtime_error si el sistema no da la tubería.
Tuberia crear_tuberia();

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
