// Las filas de la tabla servida, leídas de una proyección del fichero o de una copia en memoria.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "comun/descriptor.hpp"
#include "protocolo/protocolo.hpp"
#include "servidor/division_rapida.hpp"
#include "comun/proyeccion.hpp"
#include "tabla/fichero_tabla.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {

// Resultado de leer o revisar un grupo de filas, de menos a más grave: una fila fuera de la
// tabla pesa más que una fila que no se puede leer.
enum class Lectura : std::uint8_t {
    correcta = 0,
    sin_origen = 1,      // alguna fila cae más allá del final actual del fichero
    fuera_de_tabla = 2,  // algún id no es menor que el número de filas
};

class FuenteFilas {
public:
    // Abre el fichero de `ruta` una sola vez (abrir_fichero_tabla: solo un fichero regular, sin
    // bloquearse), carga y valida de él la tabla (lanza con los mensajes del cargador) y lo
    // proyecta hasta el final de su último trozo o, con `en_memoria`, lo copia hasta ahí en
    // memoria propia (lanza con los mensajes de Proyeccion::copia_en_memoria, o "<ruta> cambió
    // mientras se copiaba en memoria"). La copia es de la tabla anunciada y no sigue los cambios
    // posteriores del fichero; su tamaño actual sí sigue decidiendo qué filas se pueden servir.
    explicit FuenteFilas(const std::string& ruta, bool en_memoria = false);

    const std::string& ruta() const { return ruta_; }
    // Descriptor del fichero abierto, para vigilarlo.
    int fd() const { return fd_.get(); }
    // Estado del fichero cuando se cargó la tabla: la referencia de su vigilancia.
    const EstadoFichero& referencia() const { return referencia_; }
    // true si las filas salen de una copia en memoria y no del fichero.
    bool en_memoria() const { return en_memoria_; }
    const Tabla& tabla() const { return tabla_; }
    // La identidad que contesta INFO: filas, ancho, escala, reservado 0 y la huella de la cabecera.
    const InfoTabla& info() const { return info_; }
    // Bytes que el fichero necesita para tener todas las filas: el final del último trozo.
    std::uint64_t tamano_necesario() const { return proyeccion_.largo(); }
    // Tamaño actual del fichero; 0 si el sistema no lo dice (entonces no se lee ninguna fila).
    std::uint64_t tamano_actual() const noexcept;

    // Copia las filas `ids` a `destino`, la fila i en destino + i × ancho, sin pasar de los
    // primeros `tamano` bytes del fichero. fuera_de_tabla si algún id no es menor que filas
    // (no se copia nada); sin_origen si alguna fila no se puede leer (pasa de `tamano`, o el
    // fichero encogió durante la copia); en ambos casos `destino` queda a medias.
    Lectura copiar_filas(std::span<const std::uint32_t> ids, std::uint8_t* destino,
                         std::uint64_t tamano) const noexcept;

    // Como copiar_filas, pero sin copiar: solo dice qué daría la copia con ese `tamano`.
    Lectura revisar_filas(std::span<const std::uint32_t> ids, std::uint64_t tamano) const noexcept;

private:
    bool todas_en_tabla(std::span<const std::uint32_t> ids) const noexcept;

    std::string ruta_;
    Descriptor fd_;
    EstadoFichero referencia_;
    Tabla tabla_;
    InfoTabla info_;
    bool en_memoria_;
    Proyeccion proyeccion_;
    DivisionRapida division_;
};

}  // namespace zelvar
