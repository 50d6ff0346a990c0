#include "servidor/guarda_sigbus.hpp"

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace zelvar {
namespace {

// La copia vigilada en curso en un hilo: a dónde saltar y qué direcciones le tocan.
struct Guarda {
    sigjmp_buf salto;
    std::uintptr_t inicio;
    std::uintptr_t fin;
};

// Modelo "initial-exec": leer esta variable desde el manejador no reserva nada.
[[gnu::tls_model("initial-exec")]] thread_local Guarda* guarda_activa = nullptr;

struct sigaction accion_previa {};

// Salta fuera de la copia vigilada de este hilo si el fallo es suyo. Si no, repone la acción
// que había y vuelve: la instrucción se repite y el fallo sigue su curso con aquella acción.
void al_sigbus(int, siginfo_t* info, void*) {
    Guarda* guarda = guarda_activa;
    const auto direccion = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (guarda != nullptr && direccion >= guarda->inicio && direccion < guarda->fin) {
        guarda_activa = nullptr;
        siglongjmp(guarda->salto, 1);
    }
    // Sin manejador no hay nada mejor que hacer con un error aquí: se descarta el resultado.
    (void)sigaction(SIGBUS, &accion_previa, nullptr);
}

// Instala el manejador una sola vez por proceso. SA_NODEFER deja SIGBUS sin bloquear dentro del
// manejador, así el salto (que no restaura la máscara) no deja la señal bloqueada en el hilo.
// No todos los entornos lo respetan (un sanitizador puede poner su propio manejador delante):
// por eso, además, tras un salto se desbloquea SIGBUS a mano.
void instalar() {
    static std::once_flag una_vez;
    std::call_once(una_vez, [] {
        struct sigaction accion {};
        accion.sa_sigaction = al_sigbus;
        accion.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&accion.sa_mask);
        // Si no se puede instalar, un SIGBUS terminará el proceso como sin guarda: nada que hacer.
        (void)sigaction(SIGBUS, &accion, &accion_previa);
    });
}

// Un SIGBUS bloqueado que vuelve a saltar mata el proceso sin pasar por el manejador.
void desbloquear_sigbus() noexcept {
    sigset_t senales;
    sigemptyset(&senales);
    sigaddset(&senales, SIGBUS);
    // Solo falla con argumentos no válidos.
    (void)pthread_sigmask(SIG_UNBLOCK, &senales, nullptr);
}

}  // namespace

bool copiar_con_guarda(const void* inicio, std::size_t largo, void (*copia)(void*),
                       void* contexto) noexcept {
    instalar();
    Guarda guarda;
    guarda.inicio = reinterpret_cast<std::uintptr_t>(inicio);
    guarda.fin = guarda.inicio + largo;
    // Sin guardar la máscara: sigsetjmp no hace llamada al sistema en el camino normal.
    if (sigsetjmp(guarda.salto, 0) != 0) {
        desbloquear_sigbus();
        return false;
    }
    guarda_activa = &guarda;
    copia(contexto);
    guarda_activa = nullptr;
    return true;
}

}  // namespace zelvar
