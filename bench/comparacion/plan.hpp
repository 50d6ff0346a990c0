// El plan de una pasada: las órdenes del programa, sus opciones, la tabla que se mide y cómo se
// reparten las medidas en turnos de rondas. Cada orden escribe sus líneas del informe
// (informe.hpp) y devuelve el estado de salida; fallan con excepciones con el motivo.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "comparacion/informe.hpp"
#include "comparacion/procesos.hpp"
#include "tabla/tabla.hpp"

namespace zelvar::comparacion {

// Las opciones de una orden: pares "--nombre valor".
class Opciones {
public:
    // Lee argv[desde..argc) como pares "--nombre valor". Falla con std::invalid_argument si un
    // argumento no es una opción o le falta el valor.
    Opciones(int argc, const char* const* argv, int desde);

    // El valor de --nombre; sin él, `por_defecto` o, si tampoco lo hay, falla con std::invalid_argument.
    std::string texto(const std::string& nombre) const;
    std::string texto(const std::string& nombre, const std::string& por_defecto) const;
    // Un entero sin signo (decimal); falla con std::invalid_argument si falta o no lo es.
    std::uint64_t entero(const std::string& nombre, const std::string& por_defecto = "") const;
    // Una lista de enteros positivos separados por comas ("1,2,4").
    std::vector<int> lista(const std::string& nombre, const std::string& por_defecto) const;
    bool tiene(const std::string& nombre) const { return valores_.count(nombre) != 0; }

private:
    std::map<std::string, std::string> valores_;
};

// Direcciones de los almacenes comparados: "unix:<ruta>" (propia de la comparación) o
// "host:puerto", separada como una dirección de escucha (protocolo/escucha.hpp).
struct Direccion {
    std::string ruta;     // socket Unix; vacía para TCP
    std::string host;     // TCP, sin los corchetes de "[v6]"
    std::uint16_t puerto = 0;
};

// Falla con std::invalid_argument si el texto no es "unix:<ruta>" ni "host:puerto" (puerto de 1
// a 65535).
Direccion leer_direccion(const std::string& texto);

// La tabla que se mide.
struct TablaMedida {
    std::string ruta;
    Tabla tabla;
    std::uint64_t huella = 0;
    std::uint64_t semilla = 0;  // la de sus filas reproducibles
};

// La tabla de --tabla con la --semilla con que se creó. Falla si la tabla no se puede leer.
TablaMedida tabla_de(const Opciones& o);

// Pone ZELVAR_DIR_CACHE a --dir-cache, para que los clientes de libzelvar encuentren la caché
// del agente. Falla con std::invalid_argument si falta la opción.
void usar_dir_cache(const Opciones& o);

// Cuántos procesos miden a la vez en cada medida (--procesos, por defecto 1,2,4).
std::vector<int> procesos_de(const Opciones& o);

// Las rondas (--rondas, 5), el plazo de cada turno (--plazo-ms, 300) y el de calentar
// (--calentar-ms, el mismo) para `sistemas` sistemas y tantos procesos como el mayor de `procesos`.
PlanRondas plan_de(const Opciones& o, const std::vector<int>& procesos, std::size_t sistemas);

// Las medidas de los sistemas `nombres` (los sistemas `primero`, `primero` + 1...) con cada número
// de `procesos`, en ese orden: la clave de cada una es `clave` con sus procesos.
std::vector<Medida> medidas_de(const Clave& clave, const std::vector<int>& procesos,
                               const std::vector<std::string>& nombres, std::size_t primero = 0);

// Los turnos de las medidas, en el mismo orden.
std::vector<Turno> turnos_de(const std::vector<Medida>& medidas);

// preparar --tabla T --semilla S --agente unix:SOCK --dir-cache D --presentes F --redis unix:R
//          --memcached RUTA
int orden_preparar(const Opciones& o);
// aciertos --tabla T --semilla S --agente unix:SOCK --dir-cache D --presentes F --redis unix:R --memcached RUTA
int orden_aciertos(const Opciones& o);
// fallos --tabla T --semilla S --agente unix:SOCK --dir-cache D --redis HOST:PUERTO (cargado por preparar)
int orden_fallos(const Opciones& o);
// disco --tabla T --semilla S --agente unix:SOCK --dir-cache D --hilos H [--frio 1|0]
int orden_disco(const Opciones& o);
// mixto --tabla T --semilla S --agente unix:SOCK --dir-cache D --redis unix:R (cargado por preparar)
int orden_mixto(const Opciones& o);
// metricas --carga aciertos|fallos --tabla T --tabla-metricas T2 --semilla S --agente unix:SOCK
//          --agente-metricas unix:SOCK2 --dir-cache D (T2: las filas de T con otra huella; el
//          segundo agente la sirve con --metricas y su servidor también)
int orden_metricas(const Opciones& o);
// arranque --agente-bin B --servidor HOST:PUERTO --tabla T --dir D --modo nueva|reutilizada
int orden_arranque(const Opciones& o);

// Todas las de medida aceptan además --procesos 1,2,4 --rondas 5 --plazo-ms 300 --calentar-ms N.

}  // namespace zelvar::comparacion
