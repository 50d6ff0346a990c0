// Un proceso hijo (fork del de la prueba) que calcula un valor y se lo devuelve al padre por un
// tubo: el padre puede seguir trabajando mientras tanto y luego esperarlo.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "comun/descriptor.hpp"
#include "comun/entero.hpp"

namespace zelvar::prueba {

template <class T>
class HijoConResultado {
    static_assert(std::is_trivially_copyable_v<T>, "el valor cruza el tubo byte a byte");

public:
    // Lanza el hijo, que ejecuta `cuerpo()`, escribe su valor en el tubo y sale con 0 (3 si no
    // pudo escribirlo entero, 4 si `cuerpo` lanzó). Lanza std::runtime_error si no se pudo crear
    // el tubo o el hijo.
    template <class Cuerpo>
    explicit HijoConResultado(Cuerpo cuerpo) {
        int tubo[2];
        if (::pipe(tubo) != 0) throw std::runtime_error("pipe");
        Descriptor lectura(tubo[0]), escritura(tubo[1]);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            lectura.cerrar();
            try {
                const T valor = cuerpo();
                ::_exit(escribir_entero(escritura.get(), &valor, sizeof valor, Interrupcion::reintentar).entero ? 0 : 3);
            } catch (...) {
                ::_exit(4);
            }
        }
        lectura_ = std::move(lectura);
    }
    HijoConResultado(const HijoConResultado&) = delete;
    HijoConResultado& operator=(const HijoConResultado&) = delete;
    HijoConResultado(HijoConResultado&& otro) noexcept
        : pid_(std::exchange(otro.pid_, -1)), lectura_(std::move(otro.lectura_)), estado_(otro.estado_) {}
    // Un hijo que nadie esperó se espera aquí, para no dejar zombis.
    ~HijoConResultado() {
        if (pid_ > 0) (void)esperar();
    }

    // Lee el valor y espera al hijo. El valor si llegó entero y el hijo salió con 0; si no, nada
    // (el estado de waitpid queda en `estado()`).
    std::optional<T> esperar() {
        T valor{};
        const bool leido =
            lectura_.valido() && leer_entero(lectura_.get(), &valor, sizeof valor, Interrupcion::reintentar).entero;
        lectura_.cerrar();
        if (pid_ <= 0 || ::waitpid(std::exchange(pid_, -1), &estado_, 0) < 0) return std::nullopt;
        if (!leido || !WIFEXITED(estado_) || WEXITSTATUS(estado_) != 0) return std::nullopt;
        return valor;
    }
    int estado() const { return estado_; }

private:
    pid_t pid_ = -1;
    Descriptor lectura_;
    int estado_ = 0;
};

}  // namespace zelvar::prueba
