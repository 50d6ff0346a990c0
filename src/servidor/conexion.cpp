#include "servidor/conexion.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>

#include "comun/bytes.hpp"
#include "comun/errores.hpp"
#include "comun/registrar.hpp"

namespace zelvar {
namespace {

// Un bloque de respuesta FILAS ocupa unos 512 KiB (o una fila si es mayor): la memoria de una
// conexión no depende de cuánto pida.
constexpr std::size_t BYTES_POR_BLOQUE = 512 * 1024;
// Capacidad de ids que una conexión guarda entre peticiones (1 MiB); más se libera al acabar.
constexpr std::size_t IDS_RETENIDOS = 256 * 1024;
// Los ids se reciben en un búfer que crece al doble cuando se llena, desde 16384 ids: lo que
// un cliente solo anuncia no ocupa memoria.
constexpr std::size_t PASO_IDS = 16 * 1024;
// Bytes de ids de cada conexión que no cuentan en el tope común.
constexpr std::size_t IDS_LIBRES = 256 * 1024;
// Respuestas seguidas de una conexión antes de dejar pasar a las demás.
constexpr int RESPUESTAS_POR_TURNO = 16;
// Tiempo que se espera el cierre del cliente tras la última respuesta antes de cerrar del todo.
constexpr Instante ESPERA_DRENAJE = segundos(2);

const char* nombre_de(Estado e) {
    switch (e) {
        case Estado::OK: return "OK";
        case Estado::MAGIA_DISTINTA: return "MAGIA_DISTINTA";
        case Estado::VERSION_DISTINTA: return "VERSION_DISTINTA";
        case Estado::OPERACION_DESCONOCIDA: return "OPERACION_DESCONOCIDA";
        case Estado::DEMASIADAS_FILAS: return "DEMASIADAS_FILAS";
        case Estado::FILA_FUERA_DE_TABLA: return "FILA_FUERA_DE_TABLA";
        case Estado::SIN_ORIGEN: return "SIN_ORIGEN";
    }
    return "?";
}

// Los ids llegan en little-endian; en una máquina big-endian se dan la vuelta en su sitio.
void ids_a_orden_local(std::uint32_t* ids, std::size_t cuenta) {
    if constexpr (std::endian::native != std::endian::little) {
        for (std::size_t i = 0; i < cuenta; ++i) {
            std::uint8_t b[4];
            std::memcpy(b, &ids[i], 4);
            ids[i] = leer_le<std::uint32_t>(b);
        }
    }
}

void asegurar(std::vector<std::uint8_t>& v, std::size_t largo) {
    if (v.size() < largo) v.resize(largo);
}

}  // namespace

Entorno::Entorno(const FuenteFilas& f, Recolector& r, Reloj reloj_)
    : fuente(f), recolector(r), reloj(std::move(reloj_)),
      vigilancia(f.fd(), f.ruta(), f.tabla().cabecera, f.info().huella, f.referencia(),
                 f.en_memoria() ? AnteCambio::avisar : AnteCambio::suspender, reloj),
      info(codificar(f.info())) {}

bool Entorno::confirmar(const std::optional<Permiso>& permiso) {
    return permiso && vigilancia.confirmar(*permiso);
}

std::optional<Permiso> Entorno::permiso_para_tarea() {
    std::optional<Permiso> permiso = vigilancia.permitir();
    if (!permiso) return std::nullopt;
    const auto tamano = static_cast<std::uint64_t>(std::max<std::int64_t>(permiso->tamano, 0));
    const bool corto = tamano < fuente.tamano_necesario();
    if (corto != fichero_corto) {
        fichero_corto = corto;
        if (corto) {
            registrar("AVISO: {} mide ahora {} bytes y la tabla necesita {}: las filas que faltan "
                      "se contestan con SIN_ORIGEN",
                      fuente.ruta(), tamano, fuente.tamano_necesario());
        } else {
            registrar("{} vuelve a tener todas las filas de la tabla ({} bytes)", fuente.ruta(), tamano);
        }
    }
    return permiso;
}

Conexion::Conexion(std::uint64_t numero, Descriptor fd, std::string par, Entorno& entorno)
    : numero_(numero), fd_(std::move(fd)), par_(std::move(par)), e_(entorno) {}

// Libera el búfer de ids y devuelve su parte del tope común.
void Conexion::soltar_ids() noexcept {
    ids_.reset();
    capacidad_ids_ = 0;
    if (memoria_tomada_ != 0) {
        e_.memoria_ids -= memoria_tomada_;
        memoria_tomada_ = 0;
        e_.memoria_devuelta = true;
    }
}

// Hace crecer el búfer de ids (al doble, sin pasar de la cuenta) si cabe en el tope común.
// Si no cabe, la conexión deja de leer y se apunta a la espera; devuelve false.
bool Conexion::crecer_ids() {
    const std::size_t nueva = std::min<std::size_t>(peticion_.cuenta, std::max(2 * capacidad_ids_, PASO_IDS));
    const std::size_t bytes = nueva * 4;
    const std::size_t cuenta = bytes > IDS_LIBRES ? bytes - IDS_LIBRES : 0;
    if (cuenta > memoria_tomada_) {
        const std::size_t falta = cuenta - memoria_tomada_;
        if (e_.memoria_ids + falta > e_.tope_memoria_ids && e_.memoria_ids != 0) {
            if (!cliente_se_fue() && !espera_memoria_) {
                e_.esperan_memoria.push_back(numero_);
                espera_memoria_ = true;
            }
            return false;
        }
        e_.memoria_ids += falta;
        memoria_tomada_ = cuenta;
    }
    auto nuevo = std::make_unique_for_overwrite<std::uint32_t[]>(nueva);
    if (recibidos_ > 0) std::memcpy(nuevo.get(), ids_.get(), recibidos_);
    ids_ = std::move(nuevo);
    capacidad_ids_ = nueva;
    return true;
}

// Mira sin consumir nada si el cliente cerró; si es así, cierra.
bool Conexion::cliente_se_fue() {
    std::uint8_t byte;
    const ssize_t n = recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        cerrar();
        return true;
    }
    return false;
}

bool Conexion::avanzar() noexcept {
    try {
        return paso();
    } catch (const std::exception& ex) {
        registrar("conexión de {}: error ({}); se cierra", par_, ex.what());
        cerrar();
        return false;
    }
}

bool Conexion::tarea_terminada() noexcept {
    en_vuelo_ = false;
    e_.metricas.reunion.observar(ahora_monotono() - lanzada_);
    if (fase_ == Fase::cerrada) {
        soltar_ids();
        return false;
    }
    try {
        Lectura r = tarea_.resultado();
        // Filas leídas de un fichero que cambió entretanto no son de la tabla anunciada.
        if (r == Lectura::correcta && !e_.confirmar(permiso_)) r = Lectura::sin_origen;
        if (std::exchange(primera_, false)) {
            primer_bloque(r);
        } else {
            bloque_siguiente(r);
        }
        return paso();
    } catch (const std::exception& ex) {
        registrar("conexión de {}: error ({}); se cierra", par_, ex.what());
        cerrar();
        return false;
    }
}

void Conexion::parar() noexcept {
    if (fase_ != Fase::cabecera || recibidos_ != 0) return;
    // Lo que haya llegado sin empezar a atenderse se tira: así el cierre es un FIN y no un RST.
    drenar();
    cerrar();
}

void Conexion::cerrar() noexcept {
    fd_.cerrar();
    fase_ = Fase::cerrada;
    if (!en_vuelo_) soltar_ids();  // con una tarea en vuelo, el recolector aún lee los ids
}

bool Conexion::paso() {
    int respuestas = 0;
    while (true) {
        switch (fase_) {
            case Fase::cabecera:
                if (!recibir_cabecera()) return false;
                break;
            case Fase::ids:
                if (!recibir_ids()) return false;
                break;
            case Fase::enviando:
                if (!enviar()) return false;
                if (fase_ == Fase::cabecera && ++respuestas >= RESPUESTAS_POR_TURNO) return true;
                break;
            case Fase::drenando:
                drenar();
                return false;
            case Fase::reuniendo:
            case Fase::esperando:
            case Fase::cerrada:
                return false;
        }
    }
}

// Recibe lo que haya, hasta `largo` bytes. 0 si no hay nada por ahora o si la conexión se cerró.
std::size_t Conexion::recibir(std::uint8_t* destino, std::size_t largo) {
    while (true) {
        const ssize_t n = recv(fd_.get(), destino, largo, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            cerrar();  // el cliente cerró: nada que registrar
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) fallo("al recibir", errno);
        return 0;
    }
}

bool Conexion::recibir_cabecera() {
    const std::size_t n = recibir(entrada_.data() + recibidos_, TAM_CABECERA - recibidos_);
    if (n == 0) return false;
    recibidos_ += n;
    if (recibidos_ < TAM_CABECERA) return true;
    recibidos_ = 0;
    atender_cabecera();
    return true;
}

void Conexion::atender_cabecera() {
    peticion_ = decodificar_peticion(entrada_.data());
    const Estado estado = validar_peticion(peticion_);
    if (estado != Estado::OK) {
        rechazar(estado);
    } else if (peticion_.operacion == static_cast<std::uint16_t>(Operacion::INFO)) {
        responder_corta(respuesta_para(peticion_, Estado::OK), &e_.info);
    } else if (peticion_.cuenta == 0) {
        responder_corta(respuesta_para(peticion_, Estado::OK), nullptr);
    } else {
        fase_ = Fase::ids;
    }
}

void Conexion::rechazar(Estado estado) {
    registrar("conexión de {}: petición rechazada con estado {} ({}); se cierra", par_,
              static_cast<std::uint32_t>(estado), nombre_de(estado));
    responder_corta(respuesta_para(peticion_, estado), nullptr);
    cerrar_al_enviar_ = true;
}

void Conexion::responder_corta(const CabeceraRespuesta& r, const BytesInfo* cuerpo) {
    e_.metricas.contestada(r.estado);
    const BytesCabecera cabecera = codificar(r);
    std::copy(cabecera.begin(), cabecera.end(), corta_.begin());
    por_enviar_ = TAM_CABECERA;
    if (cuerpo != nullptr) {
        std::copy(cuerpo->begin(), cuerpo->end(), corta_.begin() + TAM_CABECERA);
        por_enviar_ += TAM_INFO_TABLA;
    }
    salida_ = corta_.data();
    filas_respuesta_ = 0;
    fase_ = Fase::enviando;
}

bool Conexion::recibir_ids() {
    const std::size_t total = std::size_t{peticion_.cuenta} * 4;
    if (recibidos_ == capacidad_ids_ * 4 && !crecer_ids()) return false;
    auto* base = reinterpret_cast<std::uint8_t*>(ids_.get());
    const std::size_t n = recibir(base + recibidos_, std::min(total, capacidad_ids_ * 4) - recibidos_);
    if (n == 0) return false;
    recibidos_ += n;
    if (recibidos_ < total) return true;
    recibidos_ = 0;
    ids_a_orden_local(ids_.get(), peticion_.cuenta);
    empezar_filas();
    return true;
}

// Lanza el primer bloque, que además revisa todos los ids que quedan: la cabecera sale con
// él, así que antes hay que saber si toca el estado 5 o el 6.
void Conexion::empezar_filas() {
    const std::size_t ancho = e_.fuente.info().ancho;
    cuenta_ = peticion_.cuenta;
    filas_por_bloque_ = std::max<std::size_t>(1, BYTES_POR_BLOQUE / ancho);
    const std::size_t primeras = std::min(cuenta_, filas_por_bloque_);
    asegurar(bloques_[0], TAM_CABECERA + primeras * ancho);
    enviandose_ = 0;
    lanzar_tarea(0, primeras, bloques_[0].data() + TAM_CABECERA, true);
    primera_ = true;
    filas_del_otro_ = primeras;
    siguiente_ = primeras;
    fase_ = Fase::reuniendo;
}

void Conexion::lanzar_tarea(std::size_t desde, std::size_t cuantos, std::uint8_t* destino,
                            bool revisar_resto) {
    const std::uint32_t* ids = ids_.get();
    tarea_.ids = std::span<const std::uint32_t>(ids + desde, cuantos);
    tarea_.destino = destino;
    tarea_.revisar = revisar_resto ? std::span<const std::uint32_t>(ids + desde + cuantos,
                                                                    cuenta_ - desde - cuantos)
                                   : std::span<const std::uint32_t>();
    permiso_ = e_.permiso_para_tarea();
    tarea_.tamano = permiso_ ? static_cast<std::uint64_t>(std::max<std::int64_t>(permiso_->tamano, 0)) : 0;
    tarea_.dueno = numero_;
    lanzada_ = ahora_monotono();
    e_.recolector.lanzar(tarea_);
    en_vuelo_ = true;
    listo_ = false;
}

// Si quedan filas, lanza el bloque siguiente en el búfer que no se está enviando.
void Conexion::lanzar_siguiente() {
    if (siguiente_ >= cuenta_) return;
    const std::size_t ancho = e_.fuente.info().ancho;
    const std::size_t otro = 1 - enviandose_;
    const std::size_t n = std::min(cuenta_ - siguiente_, filas_por_bloque_);
    asegurar(bloques_[otro], n * ancho);
    lanzar_tarea(siguiente_, n, bloques_[otro].data(), false);
    filas_del_otro_ = n;
    siguiente_ += n;
}

void Conexion::primer_bloque(Lectura r) {
    if (r == Lectura::fuera_de_tabla) {
        rechazar(Estado::FILA_FUERA_DE_TABLA);
        return;
    }
    if (r == Lectura::sin_origen) {
        responder_corta(respuesta_para(peticion_, Estado::SIN_ORIGEN), nullptr);
        return;
    }
    CabeceraRespuesta cabecera = respuesta_para(peticion_, Estado::OK);
    e_.metricas.contestada(cabecera.estado);
    cabecera.cuenta = static_cast<std::uint32_t>(cuenta_);
    const BytesCabecera bytes = codificar(cabecera);
    std::copy(bytes.begin(), bytes.end(), bloques_[0].begin());
    salida_ = bloques_[0].data();
    por_enviar_ = TAM_CABECERA + filas_del_otro_ * e_.fuente.info().ancho;
    filas_respuesta_ = cuenta_;
    fase_ = Fase::enviando;
    lanzar_siguiente();
}

// Un bloque posterior al primero: la cabecera ya salió con estado 0, así que si el fichero
// encogió entretanto no queda forma de avisar dentro del flujo y se corta la conexión.
void Conexion::bloque_siguiente(Lectura r) {
    if (r != Lectura::correcta) {
        registrar("conexión de {}: {} encogió durante una respuesta ya empezada; se cierra", par_,
                  e_.fuente.ruta());
        cerrar();
        return;
    }
    listo_ = true;
    if (fase_ == Fase::esperando) cambiar_bloque();
}

void Conexion::cambiar_bloque() {
    enviandose_ = 1 - enviandose_;
    salida_ = bloques_[enviandose_].data();
    por_enviar_ = filas_del_otro_ * e_.fuente.info().ancho;
    listo_ = false;
    fase_ = Fase::enviando;
    lanzar_siguiente();
}

// Envía lo pendiente. false si hay que esperar al socket o a un bloque, o si se cerró.
bool Conexion::enviar() {
    while (por_enviar_ > 0) {
        const ssize_t n = send(fd_.get(), salida_, por_enviar_, MSG_NOSIGNAL);
        if (n > 0) {
            e_.metricas.bytes.sumar(static_cast<std::uint64_t>(n));
            salida_ += n;
            por_enviar_ -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        fallo("al enviar", n < 0 ? errno : EIO);
        return false;
    }
    if (listo_) {
        cambiar_bloque();
        return true;
    }
    if (en_vuelo_) {
        fase_ = Fase::esperando;
        return false;
    }
    respuesta_completa();
    return fase_ != Fase::cerrada;
}

void Conexion::respuesta_completa() {
    e_.filas_servidas += filas_respuesta_;
    e_.metricas.filas.sumar(filas_respuesta_);
    filas_respuesta_ = 0;
    if (capacidad_ids_ > IDS_RETENIDOS) soltar_ids();
    if (cerrar_al_enviar_ || e_.parando) {
        empezar_drenaje();
    } else {
        fase_ = Fase::cabecera;
    }
}

// Tras una respuesta de estado 1 a 5, o la última antes de parar: se envía el fin (FIN) y se
// tira lo que el cliente aún mande hasta que cierre o pase el plazo. Cerrar con datos sin leer
// haría que el sistema mandara un RST y tirase lo que aún no ha salido de la respuesta.
void Conexion::empezar_drenaje() {
    // Si shutdown falla el socket ya no sirve: el drenaje acabará con el primer recv.
    (void)shutdown(fd_.get(), SHUT_WR);
    fase_ = Fase::drenando;
    e_.drenajes.emplace_back(e_.reloj() + ESPERA_DRENAJE, numero_);
}

void Conexion::drenar() {
    thread_local std::array<std::uint8_t, 64 * 1024> basura;
    while (true) {
        const ssize_t n = recv(fd_.get(), basura.data(), basura.size(), 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        cerrar();
        return;
    }
}

// Un error de socket. Los cierres corrientes del cliente no se registran.
void Conexion::fallo(const char* que, int numero_error) {
    if (numero_error != ECONNRESET && numero_error != EPIPE) {
        registrar("conexión de {}: error {} ({}); se cierra", par_, que, texto_de_error(numero_error));
    }
    cerrar();
}

}  // namespace zelvar
