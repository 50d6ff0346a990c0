/*
 * Decides whether an opened cache or lock file may be used, and turns a refusal into a readable
 * message. rechazo_de judges the fstat result taken on the descriptor: regular file, owner among
 * the allowed uids, not writable by others. rechazo_en_ruta is only for explaining a failed open,
 * looking at the path itself with lstat. texto_de joins the reason with the owner as
 * describir_usuario names it.
 */
#include "cliente/cache/fichero_confiable.hpp"

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace zelvar::interno {

std::optional<Rechazo> rechazo_de(const struct stat& estado, std::initializer_list<uid_t> duenos) {
    // The order of the checks decides which reason is reported: a FIFO owned by another user is
    // reported as not a regular file.
    if (!S_ISREG(estado.st_mode)) return Rechazo{"no es un fichero regular", estado.st_uid};
    if (std::find(duenos.begin(), duenos.end(), estado.st_uid) == duenos.end()) {
        return Rechazo{"es de otro usuario", estado.st_uid};
    }
    if ((estado.st_mode & S_IWOTH) != 0) {
        // 64 bytes hold the fixed text plus four octal digits; snprintf truncates instead of
        // overflowing.
        char texto[64];
        (void)std::snprintf(texto, sizeof texto, "otros usuarios pueden escribirlo (modo %04o)",
                            static_cast<unsigned>(estado.st_mode & 07777));
        return Rechazo{texto, estado.st_uid};
    }
    return std::nullopt;
}

std::optional<Rechazo> rechazo_en_ruta(const std::string& ruta, int error, uid_t propio) {
    struct stat estado {};
    // lstat describes a symbolic link itself, as when an O_NOFOLLOW open fails with ELOOP; if
    // lstat fails, no cause is given and the caller keeps its generic message.
    if (error == ENOENT || ::lstat(ruta.c_str(), &estado) != 0) return std::nullopt;
    if (S_ISLNK(estado.st_mode)) return Rechazo{"es un enlace simbólico", estado.st_uid};
    if (!S_ISREG(estado.st_mode)) return Rechazo{"no es un fichero regular", estado.st_uid};
    if (estado.st_uid != propio) return Rechazo{"es de otro usuario", estado.st_uid};
    return std::nullopt;
}

std::string texto_de(const Rechazo& r) { return r.motivo + " (dueño: " + describir_usuario(r.dueno) + ")"; }

std::string describir_usuario(uid_t uid) {
    const std::string numero = "uid " + std::to_string(uid);
    // If getpwuid_r fails (for instance because the entry does not fit in 4096 bytes) or the uid
    // has no entry, only the number is returned.
    std::vector<char> area(4096);
    passwd registro{};
    passwd* encontrado = nullptr;
    if (::getpwuid_r(uid, &registro, area.data(), area.size(), &encontrado) != 0 || encontrado == nullptr ||
        encontrado->pw_name == nullptr) {
        return numero;
    }
    return std::string(encontrado->pw_name) + " (" + numero + ")";
}

}  // namespace zelvar::interno
