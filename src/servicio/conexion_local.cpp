#include "servicio/conexion_local.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "comun/descriptor.hpp"
#include "comun/entero.hpp"
#include "comun/plazo_socket.hpp"
#include "comun/registrar.hpp"
#include "servicio/conmutacion.hpp"

namespace zelvar {
namespace {

// Recibir y enviar por la conexión local: un cierre, un error o una interrupción la acaban.
bool recibir(int fd, void* datos, std::size_t n) {
    return recibir_entero(fd, datos, n, Interrupcion::acabar).entero;
}

bool enviar(int fd, const void* datos, std::size_t n) { return enviar_entero(fd, datos, n, Interrupcion::acabar).entero; }

bool enviar_cabecera(int fd, const CabeceraRespuesta& r) {
    const BytesCabecera b = codificar(r);
    return enviar(fd, b.data(), b.size());
}

// Ids que se aceptan de una vez antes de hacer crecer el búfer: 16384 ids, 64 KiB. El búfer
// crece al doble cada vez que se llena, así que nunca retiene más del doble de lo recibido.
constexpr std::size_t PASO_IDS = 16 * 1024;
// Filas que se reúnen y envían de una vez: unos 4 MiB (o una fila si es mayor).
constexpr std::size_t BYTES_POR_BLOQUE = 4u << 20;
// Lo que una conexión conserva entre peticiones; lo que pase se libera al contestar.
constexpr std::size_t RETENIDO = 64 * 1024;
// Bytes de cada conexión que no cuentan en el presupuesto común.
constexpr std::size_t LIBRE = 256 * 1024;
// Cada cuánto se mira, mientras se espera al presupuesto, si el par se ha ido.
constexpr std::chrono::milliseconds REVISION{100};

// Búferes de una conexión, reutilizados de una petición a otra.
struct Buferes {
    std::vector<std::uint32_t> ids_pedidos;
    std::vector<std::uint8_t> contestacion;
    std::vector<std::uint8_t> acierto;
    std::vector<std::uint32_t> ausentes;
    std::vector<std::uint64_t> lugares;
    std::vector<std::uint8_t> traidas;

    // Bytes que retienen ahora mismo.
    std::size_t retenido() const {
        return ids_pedidos.capacity() * 4 + contestacion.capacity() + acierto.capacity() + ausentes.capacity() * 4 +
               lugares.capacity() * 8 + traidas.capacity();
    }
};

template <typename T>
void soltar_si_grande(std::vector<T>& v) {
    if (v.capacity() * sizeof(T) > RETENIDO) std::vector<T>().swap(v);
}

// Libera lo que pase de RETENIDO en cada búfer y ajusta la reserva a lo que queda.
void recortar(Buferes& b, Reserva& r) {
    soltar_si_grande(b.ids_pedidos);
    soltar_si_grande(b.contestacion);
    soltar_si_grande(b.acierto);
    soltar_si_grande(b.ausentes);
    soltar_si_grande(b.lugares);
    soltar_si_grande(b.traidas);
    (void)r.cubrir(b.retenido(), REVISION);  // devolver nunca espera ni falla
}

// El par cerró o falló: no hay a quién contestar.
bool par_ido(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Cubre `bytes` en la reserva, esperando al presupuesto común mientras el par siga ahí (no se
// lee nada más de él entretanto). false si el par se fue.
bool esperar_presupuesto(Reserva& r, int fd, std::size_t bytes) {
    while (!r.cubrir(bytes, REVISION)) {
        if (par_ido(fd)) return false;
    }
    return true;
}

// Recibe los `cuenta` ids de la petición haciendo crecer el búfer a medida que llegan de verdad:
// lo que el par solo anuncia no ocupa memoria. false si la conexión debe terminar.
bool recibir_ids(int fd, std::uint32_t cuenta, Buferes& b, Reserva& r) {
    b.ids_pedidos.clear();
    while (b.ids_pedidos.size() < cuenta) {
        std::vector<std::uint32_t>& ids = b.ids_pedidos;
        if (ids.size() == ids.capacity()) {
            const std::size_t nueva = std::min<std::size_t>(cuenta, std::max(2 * ids.capacity(), PASO_IDS));
            if (!esperar_presupuesto(r, fd, b.retenido() + (nueva - ids.capacity()) * 4)) return false;
            ids.reserve(nueva);
        }
        const std::size_t antes = ids.size();
        ids.resize(std::min<std::size_t>(cuenta, ids.capacity()));
        if (!recibir(fd, ids.data() + antes, (ids.size() - antes) * sizeof(std::uint32_t))) return false;
    }
    return true;
}

// Obtiene las filas ausentes, las coloca en la contestación y las escribe en la caché. Si no
// hubo ningún acierto, las ausentes son el bloque entero en su orden y se traen directamente
// a la contestación, sin pasar por `traidas`.
bool completar_ausentes(Agente& a, Buferes& b, std::size_t ancho, std::size_t filas_bloque, OrigenFilas& origen) {
    const bool ninguna_en_cache = b.ausentes.size() == filas_bloque;
    std::uint8_t* filas = b.contestacion.data() + TAM_CABECERA;
    if (!ninguna_en_cache) {
        b.traidas.resize(b.ausentes.size() * ancho);
        filas = b.traidas.data();
    }
    if (!conseguir_filas(a, b.ausentes, filas, &origen)) return false;
    if (!ninguna_en_cache) {
        for (std::size_t k = 0; k < b.ausentes.size(); ++k) {
            std::memcpy(b.contestacion.data() + TAM_CABECERA + b.lugares[k] * ancho, filas + k * ancho, ancho);
        }
    }
    const Cerrojo bloqueo(a.cerrojo_escritura);
    insertar_lote(a.cache, b.ausentes.data(), filas, b.ausentes.size());
    return true;
}

// Busca en la caché las `n` filas pedidas desde `ids`, cada una en su hueco de la contestación,
// y anota las ausentes con su lugar.
void buscar_pedidas(Agente& a, Buferes& b, const std::uint32_t* ids, std::size_t n) {
    b.ausentes.clear();
    b.lugares.clear();
    b.acierto.resize(n);
    (void)buscar_lote(a.cache, ids, n, b.contestacion.data() + TAM_CABECERA, b.acierto.data());
    for (std::size_t i = 0; i < n; ++i) {
        if (b.acierto[i] != 0) continue;
        b.ausentes.push_back(ids[i]);
        b.lugares.push_back(i);
    }
}

// Bytes que retienen los búferes de un bloque de `n` filas en el peor caso.
std::size_t bytes_de_bloque(std::size_t n, std::size_t ancho) {
    return TAM_CABECERA + 2 * n * ancho + n * (1 + 4 + 8);
}

// Reserva y dimensiona los búferes de un bloque de `n` filas de una vez, para que no crezcan
// mientras se reúne. false si el par se fue mientras se esperaba al presupuesto.
bool preparar_bloque(int fd, Buferes& b, Reserva& r, std::size_t n, std::size_t ancho) {
    if (!esperar_presupuesto(r, fd, b.ids_pedidos.capacity() * 4 + bytes_de_bloque(n, ancho))) return false;
    b.contestacion.reserve(TAM_CABECERA + n * ancho);
    b.contestacion.resize(TAM_CABECERA + n * ancho);
    b.acierto.reserve(n);
    b.ausentes.reserve(n);
    b.lugares.reserve(n);
    b.traidas.reserve(n * ancho);
    return true;
}

// Reúne las filas [desde, desde + n) de la petición en la contestación. false si no se pudieron
// obtener.
bool reunir_bloque(Agente& a, Buferes& b, std::size_t desde, std::size_t n, std::size_t ancho, OrigenFilas& origen) {
    b.contestacion.resize(TAM_CABECERA + n * ancho);
    buscar_pedidas(a, b, b.ids_pedidos.data() + desde, n);
    a.filas_desde_cache.fetch_add(n - b.ausentes.size());
    return b.ausentes.empty() || completar_ausentes(a, b, ancho, n, origen);
}

// Atiende una petición FILAS ya validada; devuelve false si la conexión debe terminar. La
// respuesta se reúne y envía por bloques de unos 4 MiB: una petición que cabe en un bloque se
// contesta entera de una vez (con SIN_ORIGEN si sus filas no se pueden obtener); en una mayor,
// si un bloque posterior al primero no se puede obtener, la cabecera ya salió con estado 0 y
// la conexión se cierra.
bool atender_filas(Agente& a, int fd, const CabeceraPeticion& p, Buferes& b, Reserva& reserva, std::size_t ancho) {
    CabeceraRespuesta r = respuesta_para(p, Estado::OK);
    if (!recibir_ids(fd, p.cuenta, b, reserva)) return false;
    // Un id fuera de la tabla acaba la conexión antes de mirar la caché.
    const auto fuera = [&](std::uint32_t id) { return id >= a.info.filas; };
    if (std::any_of(b.ids_pedidos.begin(), b.ids_pedidos.end(), fuera)) {
        r.estado = static_cast<std::uint32_t>(Estado::FILA_FUERA_DE_TABLA);
        a.metricas.contestada(r.estado);
        (void)enviar_cabecera(fd, r);  // la conexión termina igualmente
        return false;
    }
    const std::size_t cuenta = p.cuenta;
    const std::size_t por_bloque = std::max<std::size_t>(1, BYTES_POR_BLOQUE / std::max<std::size_t>(1, ancho));
    if (!preparar_bloque(fd, b, reserva, std::min(cuenta, por_bloque), ancho)) return false;
    const Instante inicio = ahora_monotono();
    OrigenFilas origen = OrigenFilas::cache;
    for (std::size_t desde = 0; desde < cuenta || desde == 0; desde += por_bloque) {
        const std::size_t n = std::min(cuenta - desde, por_bloque);
        const bool primero = desde == 0;
        if (!reunir_bloque(a, b, desde, n, ancho, origen)) {
            if (!primero) return false;
            r.estado = static_cast<std::uint32_t>(Estado::SIN_ORIGEN);
            a.metricas.contestada(r.estado);
            return enviar_cabecera(fd, r);
        }
        if (primero) {
            r.cuenta = p.cuenta;
            const BytesCabecera cabecera = codificar(r);
            std::memcpy(b.contestacion.data(), cabecera.data(), cabecera.size());
        }
        const std::size_t salto = primero ? 0 : TAM_CABECERA;
        if (!enviar(fd, b.contestacion.data() + salto, b.contestacion.size() - salto)) return false;
        if (cuenta == 0) break;
    }
    a.metricas.contestada(r.estado);
    a.metricas.latencia[static_cast<std::size_t>(origen)].observar(ahora_monotono() - inicio);
    return true;
}

// Atiende la petición de cabecera `bytes`, ya recibida entera; false si la conexión debe terminar.
bool atender_peticion(Agente& a, int fd, const BytesCabecera& bytes, Buferes& b, Reserva& reserva, const BytesInfo& info) {
    const CabeceraPeticion p = decodificar_peticion(bytes.data());
    const Estado estado = validar_peticion(p);
    if (estado != Estado::OK) {
        a.metricas.contestada(static_cast<std::uint32_t>(estado));
        (void)enviar_cabecera(fd, respuesta_para(p, estado));  // la conexión termina igualmente
        return false;
    }
    if (p.operacion == static_cast<std::uint16_t>(Operacion::INFO)) {
        a.metricas.contestada(static_cast<std::uint32_t>(Estado::OK));
        return enviar_cabecera(fd, respuesta_para(p, Estado::OK)) && enviar(fd, info.data(), info.size());
    }
    const bool sigue = atender_filas(a, fd, p, b, reserva, a.info.ancho);
    recortar(b, reserva);
    return sigue;
}

// Una conexión local entre peticiones: descriptor, búferes, su parte del presupuesto común y la
// cabecera de la próxima petición mientras llega a trozos. Cuenta como abierta en las métricas
// mientras vive.
class ConexionLocal final : public Atendible {
public:
    ConexionLocal(Agente& a, Descriptor fd)
        : a_(a), fd_(std::move(fd)), info_(codificar(a.info)), reserva_(a.memoria, LIBRE) {
        // La cabecera se lee sin esperar: el plazo no afecta a una conexión callada entre peticiones.
        // Sin él la conexión sirve igual; solo un par que se calla a medias ocuparía su hilo.
        (void)poner_plazo_socket(fd_.get(), a_.plazo_local);
        a_.metricas.conexiones_abiertas.sumar(1);
    }
    ~ConexionLocal() override { a_.metricas.conexiones_abiertas.sumar(-1); }

    int descriptor() const override { return fd_.get(); }

    bool atender() noexcept override {
        try {
            return atender_lo_pendiente();
        } catch (const std::exception& e) {
            registrar("conexión local: error ({}); se cierra", e.what());
        } catch (...) {
            registrar("conexión local: error ({}); se cierra", "desconocido");
        }
        return false;
    }

    // Atiende petición tras petición mientras haya bytes sin esperar por ellos: true si la
    // conexión queda callada (quizá con una cabecera a medias), false si terminó. Puede lanzar.
    bool atender_lo_pendiente() {
        for (;;) {
            while (tengo_ < cabecera_.size()) {
                const ssize_t r = ::recv(fd_.get(), cabecera_.data() + tengo_, cabecera_.size() - tengo_, MSG_DONTWAIT);
                if (r > 0) {
                    tengo_ += static_cast<std::size_t>(r);
                } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    return true;
                } else if (r == 0 || errno != EINTR) {
                    return false;  // el par cerró, o un error
                }
            }
            tengo_ = 0;
            if (!atender_peticion(a_, fd_.get(), cabecera_, buferes_, reserva_, info_)) return false;
        }
    }

private:
    Agente& a_;
    const Descriptor fd_;
    const BytesInfo info_;
    Buferes buferes_;
    Reserva reserva_;
    BytesCabecera cabecera_{};
    std::size_t tengo_ = 0;  // bytes de `cabecera_` ya recibidos
};

}  // namespace

std::unique_ptr<Atendible> conexion_local(Agente& a, Descriptor fd) {
    return std::make_unique<ConexionLocal>(a, std::move(fd));
}

void atender_conexion(Agente& a, int fd) {
    ConexionLocal c(a, Descriptor(fd));
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
        if (!c.atender_lo_pendiente()) return;
    }
}

}  // namespace zelvar
