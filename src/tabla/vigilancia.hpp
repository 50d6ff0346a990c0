// Vigilancia del fichero de una tabla mientras se sirve: una tabla reescrita en su sitio nunca
// se sirve con la identidad que se anunció de la vieja.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "comun/mutex.hpp"
#include "comun/reloj.hpp"
#include "tabla/fichero_tabla.hpp"

namespace zelvar {

// Qué hace la vigilancia cuando el fichero cambia.
enum class AnteCambio {
    suspender,  // sus filas dejan de servirse hasta que la cabecera vuelva a ser la anunciada
    avisar,     // solo se registra (quien sirve tiene su propia copia de la tabla anunciada)
};

// Permiso para leer filas del fichero, pedido antes de leerlas.
struct Permiso {
    std::uint64_t turno = 0;   // se devuelve a `confirmar` tras la lectura
    std::int64_t tamano = 0;   // tamaño actual del fichero
};

// Vigila el fichero abierto en `fd`, cuya cabecera es `cabecera` (la que dio la huella
// anunciada). Cada lectura de filas va entre `permitir` y `confirmar`, que comparan el estado del
// fichero (un fstat: tamaño, fechas e inodo) con el de referencia. Si cambió:
//   - se registra una línea con la ruta y, con AnteCambio::suspender, las filas dejan de servirse;
//   - como mucho una vez por segundo (reloj sustituible) se relee la cabecera del fichero: si es
//     byte a byte la anunciada, se vuelve a servir con el estado nuevo como referencia; si es
//     otra, el fichero queda perdido y ya no se sirve nunca en este proceso.
// Además, como mucho una vez por segundo se mira qué fichero nombra hoy la ruta: si otro fichero
// se renombró a su sitio, se registra una vez; el abierto no cambió y sigue sirviéndose.
// Segura entre hilos; `cabecera` debe vivir más que la vigilancia.
class VigilanciaTabla {
public:
    VigilanciaTabla(int fd, std::string ruta, const std::string& cabecera, std::uint64_t huella,
                    EstadoFichero referencia, AnteCambio ante, Reloj reloj = ahora_monotono);

    // Antes de leer filas: el permiso, con el tamaño actual del fichero (un fstat, que ya nota un
    // cambio), o nada si ahora no se pueden servir. Con AnteCambio::avisar siempre da permiso (con
    // tamaño 0 si el fstat falla).
    std::optional<Permiso> permitir();

    // Como permitir, pero sin fstat: el tamaño es el de referencia y un cambio lo nota
    // `confirmar`. Para quien no necesita el tamaño (una lectura que pasa del final ya falla), así
    // cada lectura cuesta un solo fstat.
    std::optional<Permiso> permitir_sin_mirar();

    // Tras leer filas con `permiso`: true si el fichero no cambió desde entonces, así que lo
    // leído es de la tabla anunciada. Siempre true con AnteCambio::avisar.
    bool confirmar(const Permiso& permiso);

    enum class Estado { servible, suspendido, perdido };
    Estado estado() const;

private:
    std::optional<Permiso> permitir_con_cerrojo(const std::optional<EstadoFichero>& ahora_fd, Instante ahora)
        ZELVAR_REQUIERE(cerrojo_);
    void notar_cambio() ZELVAR_REQUIERE(cerrojo_);
    void releer(Instante ahora) ZELVAR_REQUIERE(cerrojo_);
    void mirar_ruta(Instante ahora) ZELVAR_REQUIERE(cerrojo_);

    const int fd_;
    const std::string ruta_;
    const std::string& cabecera_;
    const std::uint64_t huella_;
    const AnteCambio ante_;
    Reloj reloj_;

    mutable Mutex cerrojo_;
    EstadoFichero referencia_ ZELVAR_GUARDADO_POR(cerrojo_);
    Estado estado_ ZELVAR_GUARDADO_POR(cerrojo_) = Estado::servible;
    std::uint64_t turno_ ZELVAR_GUARDADO_POR(cerrojo_) = 0;
    Instante proxima_relectura_ ZELVAR_GUARDADO_POR(cerrojo_) = 0;
    Instante proxima_ruta_ ZELVAR_GUARDADO_POR(cerrojo_) = 0;
    bool aviso_ruta_dado_ ZELVAR_GUARDADO_POR(cerrojo_) = false;
    bool aviso_copia_dado_ ZELVAR_GUARDADO_POR(cerrojo_) = false;
};

}  // namespace zelvar
