#include "servicio/conexion_local.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "comun/descriptor.hpp"
#include "comun/registrar.hpp"
#include "servicio/conmutacion.hpp"

namespace zelvar {
namespace {

// Lee exactamente n bytes; un cierre, un error o una interrupción acaban la conexión.
bool recibir(int fd, void* datos, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(datos);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool enviar(int fd, const void* datos, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(datos);
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool enviar_cabecera(int fd, const CabeceraRespuesta& r) {
    const BytesCabecera b = codificar(r);
    return enviar(fd, b.data(), b.size());
}

// Búferes de una conexión, reutilizados de una petición a otra.
struct Buferes {
    std::vector<std::uint32_t> ids_pedidos;
    std::vector<std::uint8_t> contestacion;
    std::vector<std::uint8_t> acierto;
    std::vector<std::uint32_t> ausentes;
    std::vector<std::uint64_t> lugares;
    std::vector<std::uint64_t> ausentes_64;
    std::vector<std::uint8_t> traidas;
};

// Obtiene las filas ausentes, las coloca en la contestación y las escribe en la caché. Si no
// hubo ningún acierto, las ausentes son la petición entera en su orden y se traen directamente
// a la contestación, sin pasar por `traidas`.
bool completar_ausentes(Agente& a, Buferes& b, std::size_t ancho, OrigenFilas& origen) {
    b.ausentes_64.assign(b.ausentes.begin(), b.ausentes.end());
    const bool ninguna_en_cache = b.ausentes.size() == b.ids_pedidos.size();
    std::uint8_t* filas = b.contestacion.data() + TAM_CABECERA;
    if (!ninguna_en_cache) {
        b.traidas.resize(b.ausentes.size() * ancho);
        filas = b.traidas.data();
    }
    if (!conseguir_filas(a, b.ausentes_64, filas, &origen)) return false;
    if (!ninguna_en_cache) {
        for (std::size_t k = 0; k < b.ausentes.size(); ++k) {
            std::memcpy(b.contestacion.data() + TAM_CABECERA + b.lugares[k] * ancho, filas + k * ancho, ancho);
        }
    }
    const std::lock_guard bloqueo(a.cerrojo_escritura);
    insertar_lote(a.cache, b.ausentes.data(), filas, b.ausentes.size());
    return true;
}

// Busca en la caché todas las filas pedidas, cada una en su hueco de la contestación, y anota
// las ausentes con su lugar.
void buscar_pedidas(Agente& a, Buferes& b) {
    b.ausentes.clear();
    b.lugares.clear();
    const std::size_t n = b.ids_pedidos.size();
    b.acierto.resize(n);
    (void)buscar_lote(a.cache, b.ids_pedidos.data(), n, b.contestacion.data() + TAM_CABECERA, b.acierto.data());
    for (std::size_t i = 0; i < n; ++i) {
        if (b.acierto[i] != 0) continue;
        b.ausentes.push_back(b.ids_pedidos[i]);
        b.lugares.push_back(i);
    }
}

// Atiende una petición FILAS ya validada; devuelve false si la conexión debe terminar.
bool atender_filas(Agente& a, int fd, const CabeceraPeticion& p, Buferes& b, std::size_t ancho) {
    CabeceraRespuesta r = respuesta_para(p, Estado::OK);
    b.ids_pedidos.resize(p.cuenta);
    if (!recibir(fd, b.ids_pedidos.data(), b.ids_pedidos.size() * sizeof(std::uint32_t))) return false;
    // Un id fuera de la tabla acaba la conexión antes de mirar la caché.
    const auto fuera = [&](std::uint32_t id) { return id >= a.info.filas; };
    if (std::any_of(b.ids_pedidos.begin(), b.ids_pedidos.end(), fuera)) {
        r.estado = static_cast<std::uint32_t>(Estado::FILA_FUERA_DE_TABLA);
        a.metricas.contestada(r.estado);
        (void)enviar_cabecera(fd, r);  // la conexión termina igualmente
        return false;
    }
    const Instante inicio = ahora_monotono();
    OrigenFilas origen = OrigenFilas::cache;
    b.contestacion.resize(TAM_CABECERA + static_cast<std::size_t>(p.cuenta) * ancho);
    buscar_pedidas(a, b);
    a.filas_desde_cache.fetch_add(b.ids_pedidos.size() - b.ausentes.size());
    if (!b.ausentes.empty() && !completar_ausentes(a, b, ancho, origen)) {
        r.estado = static_cast<std::uint32_t>(Estado::SIN_ORIGEN);
        a.metricas.contestada(r.estado);
        return enviar_cabecera(fd, r);
    }
    r.cuenta = p.cuenta;
    const BytesCabecera cabecera = codificar(r);
    std::memcpy(b.contestacion.data(), cabecera.data(), cabecera.size());
    const bool enviada = enviar(fd, b.contestacion.data(), b.contestacion.size());
    a.metricas.contestada(r.estado);
    a.metricas.latencia[static_cast<std::size_t>(origen)].observar(ahora_monotono() - inicio);
    return enviada;
}

}  // namespace

void atender_conexion(Agente& a, int fd_conexion) {
    const Descriptor fd(fd_conexion);
    const std::size_t ancho = a.info.ancho;
    const BytesInfo info = codificar(a.info);
    Buferes b;
    for (;;) {
        BytesCabecera bytes{};
        if (!recibir(fd.get(), bytes.data(), bytes.size())) return;
        const CabeceraPeticion p = decodificar_peticion(bytes.data());
        const Estado estado = validar_peticion(p);
        if (estado != Estado::OK) {
            a.metricas.contestada(static_cast<std::uint32_t>(estado));
            (void)enviar_cabecera(fd.get(), respuesta_para(p, estado));  // la conexión termina igualmente
            return;
        }
        if (p.operacion == static_cast<std::uint16_t>(Operacion::INFO)) {
            a.metricas.contestada(static_cast<std::uint32_t>(Estado::OK));
            if (!enviar_cabecera(fd.get(), respuesta_para(p, Estado::OK)) || !enviar(fd.get(), info.data(), info.size())) {
                return;
            }
            continue;
        }
        if (!atender_filas(a, fd.get(), p, b, ancho)) return;
    }
}

void hilo_de_conexion(Agente& a, int fd) noexcept {
    a.metricas.conexiones_abiertas.sumar(1);
    struct Cierre {
        Agente& a;
        ~Cierre() { a.metricas.conexiones_abiertas.sumar(-1); }
    } cierre{a};
    try {
        atender_conexion(a, fd);
    } catch (const std::exception& e) {
        registrar("conexión local: error ({}); se cierra", e.what());
    } catch (...) {
        registrar("conexión local: error ({}); se cierra", "desconocido");
    }
}

}  // namespace zelvar
