#include "tabla/vigilancia.hpp"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "comun/bytes.hpp"
#include "comun/entero.hpp"
#include "comun/registrar.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

// Entre dos relecturas de la cabecera, y entre dos miradas a la ruta.
constexpr Instante PERIODO = segundos(1);

// Lee exactamente `n` bytes en `posicion`; false si llegan menos.
bool leer_exacto(int fd, void* destino, std::size_t n, std::uint64_t posicion) {
    return leer_entero_en(fd, destino, n, posicion).entero;
}

enum class Relectura { igual, distinta, incompleta };

// Compara la cabecera que hay ahora en el fichero con `cabecera`. Incompleta si aún no se puede
// leer entera (el fichero se está escribiendo o se truncó).
Relectura comparar_cabecera(int fd, const std::string& cabecera, std::uint64_t& huella_nueva) {
    std::uint8_t prefijo[8];
    if (!leer_exacto(fd, prefijo, sizeof prefijo, 0)) return Relectura::incompleta;
    const auto n = leer_le<std::uint64_t>(prefijo);
    if (n != cabecera.size()) {
        huella_nueva = 0;
        return Relectura::distinta;
    }
    std::string leida(n, '\0');
    if (!leer_exacto(fd, leida.data(), n, sizeof prefijo)) return Relectura::incompleta;
    huella_nueva = huella_de(leida);
    return leida == cabecera ? Relectura::igual : Relectura::distinta;
}

}  // namespace

VigilanciaTabla::VigilanciaTabla(int fd, std::string ruta, const std::string& cabecera, std::uint64_t huella,
                                 EstadoFichero referencia, AnteCambio ante, Reloj reloj)
    : fd_(fd), ruta_(std::move(ruta)), cabecera_(cabecera), huella_(huella), ante_(ante),
      reloj_(std::move(reloj)), referencia_(referencia) {}

std::optional<Permiso> VigilanciaTabla::permitir() {
    const std::optional<EstadoFichero> actual = estado_de(fd_);  // fuera del cerrojo
    const Instante ahora = reloj_();
    const Cerrojo cerrojo(cerrojo_);
    mirar_ruta(ahora);
    if (ante_ == AnteCambio::avisar) {
        if (actual && *actual != referencia_ && !aviso_copia_dado_) {
            aviso_copia_dado_ = true;
            registrar("AVISO: {} ha cambiado mientras se servía; se siguen sirviendo las filas de la copia en "
                      "memoria, que son de la tabla {:016x}",
                      ruta_, huella_);
        }
        return Permiso{turno_, actual ? actual->tamano : 0};
    }
    return permitir_con_cerrojo(actual, ahora);
}

std::optional<Permiso> VigilanciaTabla::permitir_sin_mirar() {
    if (ante_ == AnteCambio::avisar) return permitir();
    const Instante ahora = reloj_();
    const Cerrojo cerrojo(cerrojo_);
    mirar_ruta(ahora);
    return permitir_con_cerrojo(referencia_, ahora);
}

std::optional<Permiso> VigilanciaTabla::permitir_con_cerrojo(const std::optional<EstadoFichero>& actual,
                                                             Instante ahora) {
    if (estado_ == Estado::servible) {
        if (!actual) return std::nullopt;  // sin fstat no se sabe: esta vez no se sirve
        if (*actual == referencia_) return Permiso{turno_, actual->tamano};
        notar_cambio();
    }
    if (estado_ == Estado::suspendido && ahora >= proxima_relectura_) releer(ahora);
    if (estado_ == Estado::servible) return Permiso{turno_, referencia_.tamano};
    return std::nullopt;
}

bool VigilanciaTabla::confirmar(const Permiso& permiso) {
    if (ante_ == AnteCambio::avisar) return true;
    const std::optional<EstadoFichero> actual = estado_de(fd_);
    const Cerrojo cerrojo(cerrojo_);
    if (estado_ != Estado::servible || permiso.turno != turno_ || !actual) return false;
    if (*actual == referencia_) return true;
    notar_cambio();
    return false;
}

VigilanciaTabla::Estado VigilanciaTabla::estado() const {
    const Cerrojo cerrojo(cerrojo_);
    return estado_;
}

// Con el cerrojo tomado y el fichero servible.
void VigilanciaTabla::notar_cambio() {
    estado_ = Estado::suspendido;
    proxima_relectura_ = 0;  // la primera relectura no espera
    registrar("AVISO: {} ha cambiado mientras se servía (tamaño, fecha o inodo): sus filas se contestan con "
              "SIN_ORIGEN hasta que su cabecera vuelva a ser la de la tabla {:016x}",
              ruta_, huella_);
}

// Con el cerrojo tomado y el fichero suspendido.
void VigilanciaTabla::releer(Instante ahora) {
    proxima_relectura_ = ahora + PERIODO;
    const std::optional<EstadoFichero> antes = estado_de(fd_);
    std::uint64_t huella_nueva = 0;
    const Relectura r = comparar_cabecera(fd_, cabecera_, huella_nueva);
    if (r == Relectura::distinta) {
        estado_ = Estado::perdido;
        registrar("AVISO: {} es ahora otra tabla (huella {:016x}; se anunció {:016x}): este proceso no vuelve a "
                  "servir filas de él; reinícialo para servir la nueva",
                  ruta_, huella_nueva, huella_);
        return;
    }
    // Igual, y el fichero no se movió mientras se releía: su estado es la nueva referencia.
    if (r == Relectura::igual && antes && estado_de(fd_) == antes) {
        referencia_ = *antes;
        estado_ = Estado::servible;
        ++turno_;
        registrar("{} vuelve a tener la cabecera de la tabla {:016x}: se sirven otra vez sus filas", ruta_, huella_);
    }
}

// Con el cerrojo tomado.
void VigilanciaTabla::mirar_ruta(Instante ahora) {
    if (aviso_ruta_dado_ || ahora < proxima_ruta_) return;
    proxima_ruta_ = ahora + PERIODO;
    const std::optional<EstadoFichero> en_ruta = estado_de_ruta(ruta_);
    if (en_ruta && en_ruta->dispositivo == referencia_.dispositivo && en_ruta->inodo == referencia_.inodo) return;
    aviso_ruta_dado_ = true;
    registrar("AVISO: {} ya no nombra el fichero que se sirve (otro se puso en su sitio, o se borró): este proceso "
              "sigue sirviendo la tabla {:016x} del fichero que abrió; reinícialo para servir la nueva",
              ruta_, huella_);
}

}  // namespace zelvar
