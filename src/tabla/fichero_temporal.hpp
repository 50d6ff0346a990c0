// Fichero temporal junto a su destino, que solo toma el nombre de este al terminar bien.
#pragma once

#include <cstddef>
#include <string>

#include "comun/descriptor.hpp"

namespace zelvar {

class FicheroTemporal {
public:
    // Crea "<destino>.tmp-<pid>-<n>" en la carpeta del destino (exclusivo, modo 0644 menos la
    // umask). Lanza std::runtime_error "no se puede crear <ruta>: <razón>".
    explicit FicheroTemporal(const std::string& destino);
    // Borra el temporal si no llegó a renombrarse.
    ~FicheroTemporal();
    FicheroTemporal(const FicheroTemporal&) = delete;
    FicheroTemporal& operator=(const FicheroTemporal&) = delete;

    // Descriptor de escritura (hasta `terminar`).
    int fd() const { return fd_.get(); }
    const std::string& ruta() const { return ruta_; }

    // Escribe los `n` bytes enteros a continuación; lanza "no se puede escribir <ruta>: <razón>".
    void escribir(const void* datos, std::size_t n);

    // Lleva los datos al disco, cierra y da al fichero el nombre del destino (un renombrado: quien
    // tenga abierto el destino viejo sigue viéndolo entero). Lanza std::runtime_error si falla.
    void terminar();

    // Lanza std::runtime_error con `que` + ruta del temporal + ": " + texto de `error`.
    [[noreturn]] void fallar_del_sistema(const std::string& que, int error) const;

private:
    std::string destino_;
    std::string ruta_;
    Descriptor fd_;
    bool renombrado_ = false;
};

}  // namespace zelvar
