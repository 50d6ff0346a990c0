// Formateador de mensajes con marcadores "{}" y especificaciones al estilo printf.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace zelvar {

// Un argumento de `formatear`, con su clase fijada por el tipo en el punto de llamada.
struct Argumento {
    enum class Clase { texto, sin_signo, con_signo, real };
    Clase clase;
    std::string_view texto{};  // clase texto (un puntero C nulo se guarda como "(null)")
    std::uint64_t sin_signo = 0;
    std::int64_t con_signo = 0;
    double real = 0.0;

    Argumento(std::string_view t) : clase(Clase::texto), texto(t) {}
    Argumento(const std::string& t) : clase(Clase::texto), texto(t) {}
    Argumento(const char* t) : clase(Clase::texto), texto(t ? std::string_view(t) : "(null)") {}
    Argumento(char* t) : Argumento(static_cast<const char*>(t)) {}
    Argumento(double d) : clase(Clase::real), real(d) {}
    Argumento(float d) : clase(Clase::real), real(d) {}
    template <typename E>
        requires(std::is_integral_v<E> && !std::is_same_v<E, bool> && !std::is_same_v<E, char>)
    Argumento(E v) {
        if constexpr (std::is_signed_v<E>) {
            clase = Clase::con_signo;
            con_signo = static_cast<std::int64_t>(v);
        } else {
            clase = Clase::sin_signo;
            sin_signo = static_cast<std::uint64_t>(v);
        }
    }
};

// Rinde `plantilla` con los argumentos en orden: "{{" y "}}" dan una llave, "{espec}" toma el
// siguiente argumento. Los marcadores sin argumento se copian tal cual y los argumentos que
// sobran se ignoran. Solo falla por falta de memoria (std::bad_alloc / std::length_error).
std::string formatear_lista(std::string_view plantilla, std::initializer_list<Argumento> argumentos);

template <typename... A>
std::string formatear(std::string_view plantilla, const A&... argumentos) {
    return formatear_lista(plantilla, {Argumento(argumentos)...});
}

}  // namespace zelvar
