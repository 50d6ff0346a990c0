// Lado del cliente: mapear y validar un fichero de caché que ya existe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <bit>
#include <optional>
#include <string>
#include <utility>

#include "cliente/cache/acceso_atomico.hpp"
#include "cliente/cache/cache_filas.hpp"
#include "cliente/cache/fichero_confiable.hpp"
#include "cliente/cache/mapeo_cache.hpp"
#include "comun/descriptor.hpp"
#include "comun/errores.hpp"

namespace zelvar {
namespace {

// Los campos de la cabecera que el cliente usa, leídos una sola vez: otro proceso podría estar
// reinicializando el fichero, y lo validado ha de ser lo mismo que luego se usa.
struct Geometria {
    std::uint64_t num_conjuntos;
    std::uint32_t ancho;
};

// La cabecera viene de fuera: nada de ella se usa sin comprobarlo contra el tamaño real.
std::optional<Geometria> validar(CabeceraCache& h, std::uint64_t huella, std::uint64_t tam) {
    using interno::atomico;
    if (!interno::magia_valida(h)) return std::nullopt;
    const std::uint64_t su_huella = atomico(h.huella).load(std::memory_order_relaxed);
    const std::uint32_t vias = atomico(h.vias).load(std::memory_order_relaxed);
    const Geometria g{atomico(h.num_conjuntos).load(std::memory_order_relaxed),
                      atomico(h.ancho).load(std::memory_order_relaxed)};
    if (su_huella != huella || vias != VIAS) return std::nullopt;
    if (g.ancho < 1 || g.ancho > ANCHO_MAXIMO_CACHE) return std::nullopt;
    if (!std::has_single_bit(g.num_conjuntos)) return std::nullopt;  // también descarta el 0
    // Sin desbordar: primero por división, luego la igualdad exacta.
    const std::uint64_t cuerpo = tam - sizeof(CabeceraCache);
    if (cuerpo / sizeof(Conjunto) < g.num_conjuntos) return std::nullopt;
    if (cuerpo != sizeof(Conjunto) * g.num_conjuntos) return std::nullopt;
    return g;
}

}  // namespace

Apertura abrir_cache_existente(const std::string& ruta, std::uint64_t huella, CacheFilas& nueva,
                               std::optional<uid_t> uid_agente, std::string* motivo) {
    soltar_cache(nueva);
    const auto decir = [motivo](std::string texto) {
        if (motivo != nullptr) *motivo = std::move(texto);
    };
    Descriptor fd(::open(ruta.c_str(), O_RDWR | interno::SIN_ENLACES));
    if (!fd.valido()) {
        const int error = errno;
        if (error == ENOENT) return Apertura::sin_fichero;
        // Un enlace, un directorio o un socket se dicen por lo que son; lo demás (un permiso que
        // falta) con el texto del sistema.
        const bool por_tipo = error == ELOOP || error == EISDIR || error == ENXIO;
        const auto rechazo = por_tipo ? interno::rechazo_en_ruta(ruta, error, ::geteuid()) : std::nullopt;
        decir(rechazo ? interno::texto_de(*rechazo) : texto_de_error(error));
        return Apertura::rechazada;
    }
    struct stat estado {};
    if (::fstat(fd.get(), &estado) != 0) return Apertura::sin_fichero;
    // El dueño del agente con el que se habla, el propio proceso o root: nadie más ha podido
    // escribir las filas, ni encoger el fichero bajo el mapeo, salvo los de su grupo.
    const uid_t agente = uid_agente.value_or(::geteuid());
    if (const auto r = interno::rechazo_de(estado, {agente, ::geteuid(), uid_t{0}})) {
        decir(interno::texto_de(*r));
        return Apertura::rechazada;
    }
    if (estado.st_size < static_cast<off_t>(sizeof(CabeceraCache))) return Apertura::sin_fichero;
    const auto tam = static_cast<std::uint64_t>(estado.st_size);
    interno::Mapeo mapeo = interno::mapear_fichero(fd.get(), tam, interno::casi_todo_respaldado(estado));
    const int error_mapeo = errno;
    fd.cerrar();
    if (!mapeo.valido()) {
        decir(texto_de_error(error_mapeo));
        return Apertura::fallo_mapeo;
    }

    auto* cabecera = static_cast<CabeceraCache*>(mapeo.direccion());
    const std::optional<Geometria> g = validar(*cabecera, huella, tam);
    if (!g) return Apertura::no_valida;
    nueva.longitud = mapeo.longitud();
    nueva.mapa = mapeo.soltar();
    nueva.encabezado = cabecera;
    nueva.conjuntos = reinterpret_cast<Conjunto*>(static_cast<std::uint8_t*>(nueva.mapa) + sizeof(CabeceraCache));
    nueva.reutilizada = false;
    nueva.num_conjuntos = g->num_conjuntos;
    nueva.huella = huella;
    nueva.ancho = g->ancho;
    nueva.inodo = static_cast<std::uint64_t>(estado.st_ino);
    nueva.cerrojo = -1;
    return Apertura::valida;
}

std::optional<std::uint64_t> inodo_de(const std::string& ruta) {
    struct stat estado {};
    if (::stat(ruta.c_str(), &estado) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(estado.st_ino);
}

}  // namespace zelvar
