#include "cliente/adjunto_cache.hpp"

#include <sys/socket.h>

#include <string>

namespace zelvar {
namespace {
constexpr Instante PERIODO_REVISION = segundos(30);

// Con una conexión "unix:" abierta, apunta el usuario del proceso al otro lado (el agente); con
// una conexión TCP lo olvida; sin conexión deja el último que se supo.
void apuntar_uid_agente(Cliente& c) ZELVAR_REQUIERE(c.mutex) {
    if (!c.fd.valido()) return;
    c.uid_agente.reset();
    if (!es_direccion_unix(c.host)) return;
    ucred credenciales{};
    socklen_t largo = sizeof credenciales;
    if (::getsockopt(c.fd.get(), SOL_SOCKET, SO_PEERCRED, &credenciales, &largo) == 0 && largo == sizeof credenciales) {
        c.uid_agente = credenciales.uid;
    }
}

// Dice una vez por qué no se adjunta un fichero de caché que existe.
void avisar(Cliente& c, const std::string& ruta, const std::string& motivo) ZELVAR_REQUIERE(c.mutex) {
    if (c.aviso_cache) return;
    c.aviso_cache = true;
    (void)std::fprintf(c.avisos, "zelvar: no se usa la caché compartida %s: %s; se sigue sin ella\n", ruta.c_str(),
                       motivo.c_str());
}

}  // namespace

void adjuntar_cache(Cliente& c) {
    c.proxima_revision_cache = c.ahora() + PERIODO_REVISION;
    apuntar_uid_agente(c);
    const std::string ruta = ruta_cache(c.info.huella);
    CacheFilas nueva;
    std::string motivo;
    switch (abrir_cache_existente(ruta, c.info.huella, nueva, c.uid_agente, &motivo)) {
        case Apertura::sin_fichero:
        case Apertura::no_valida:
            return;
        case Apertura::rechazada:
            avisar(c, ruta, motivo);
            return;
        case Apertura::fallo_mapeo:
            avisar(c, ruta, motivo);
            soltar_cache(c.cache);
            return;
        case Apertura::valida:
            c.cache = std::move(nueva);
            c.aviso_cache = false;
            if (c.cache.ancho != c.info.ancho) soltar_cache(c.cache);
            return;
    }
}

void revisar_cache(Cliente& c) {
    if (c.ahora() < c.proxima_revision_cache) return;
    if (!c.cache.adjunta()) {
        adjuntar_cache(c);
        return;
    }
    const auto inodo = inodo_de(ruta_cache(c.cache.huella));
    if (!inodo || *inodo != c.cache.inodo) {
        soltar_cache(c.cache);
        adjuntar_cache(c);
        return;
    }
    c.proxima_revision_cache = c.ahora() + PERIODO_REVISION;
}

}  // namespace zelvar
