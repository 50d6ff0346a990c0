/*
 * Implements a shared byte budget and per-connection reservations: tomar waits until n fits,
 * devolver subtracts and wakes every waiter, and Reserva::cubrir moves its held amount up or down
 * toward bytes minus the free allowance.
 */
#include "servicio/presupuesto.hpp"

namespace zelvar {

bool Presupuesto::tomar(std::size_t n, std::chrono::milliseconds espera) {
    if (n == 0) return true;
    Cerrojo bloqueo(cerrojo_);
    const auto cabe = [&]() ZELVAR_REQUIERE(cerrojo_) {
        // Checking tomado_ <= total_ first keeps the subtraction from wrapping after an oversized
        // grant. For example, with total 100 and 150 taken, nothing more fits until tomado_
        // returns to zero.
        return tomado_ == 0 || (tomado_ <= total_ && n <= total_ - tomado_);
    };
    if (!hay_sitio_.wait_for(bloqueo.bloqueo(), espera, cabe)) return false;
    tomado_ += n;
    return true;
}

void Presupuesto::devolver(std::size_t n) noexcept {
    if (n == 0) return;
    {
        const Cerrojo bloqueo(cerrojo_);
        tomado_ -= n;
    }
    hay_sitio_.notify_all();
}

std::size_t Presupuesto::tomado() const {
    const Cerrojo bloqueo(cerrojo_);
    return tomado_;
}

bool Reserva::cubrir(std::size_t bytes, std::chrono::milliseconds espera) {
    // With libre_ 64 and bytes 100, quiere is 36; any bytes up to 64 give 0.
    const std::size_t quiere = bytes > libre_ ? bytes - libre_ : 0;
    if (quiere <= tomado_) {
        p_.devolver(tomado_ - quiere);
        tomado_ = quiere;
        return true;
    }
    if (!p_.tomar(quiere - tomado_, espera)) return false;
    tomado_ = quiere;
    return true;
}

}  // namespace zelvar
