// Qué fichero se acepta como fichero de caché o de cerrojo (uso interno de la caché). La carpeta
// de la caché ("/dev/shm" por omisión) la puede escribir cualquier usuario local: antes de usar
// un fichero abierto se mira con fstat sobre el descriptor, nunca sobre la ruta.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>

namespace zelvar::interno {

// Banderas de toda apertura de un fichero de caché o de cerrojo: no sigue enlaces simbólicos
// (falla con ELOOP), no se bloquea en una FIFO y no pasa a los programas lanzados.
constexpr int SIN_ENLACES = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Modo de los dos ficheros, fijado con fchmod tras crearlos, sea cual sea la umask: los procesos
// del grupo del agente mapean la caché de lectura y escritura.
constexpr mode_t MODO_CACHE = 0660;

// Por qué no se acepta un fichero, y de quién es.
struct Rechazo {
    std::string motivo;  // "no es un fichero regular", "es un enlace simbólico", ...
    uid_t dueno;
};

// Rechazo del fichero abierto de `estado` si no es un fichero regular, si otros usuarios pueden
// escribirlo o si su dueño no es ninguno de `duenos`; nada si se acepta.
std::optional<Rechazo> rechazo_de(const struct stat& estado, std::initializer_list<uid_t> duenos);

// Para los mensajes de una apertura fallida con `error`: mira la ruta sin seguir enlaces y dice
// si es un enlace, algo que no es un fichero regular o un fichero de otro dueño que `propio`.
// Nada si no se ve ninguna de esas causas (o la ruta no existe).
std::optional<Rechazo> rechazo_en_ruta(const std::string& ruta, int error, uid_t propio);

// "<motivo> (dueño: <usuario>)", con el usuario como lo da `describir_usuario`.
std::string texto_de(const Rechazo& r);

// "nobody (uid 65534)", o "uid 65534" si el uid no tiene nombre.
std::string describir_usuario(uid_t uid);

}  // namespace zelvar::interno
