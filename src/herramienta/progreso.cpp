/*
 * Draws a percentage line on standard error, rewritten in place with a carriage return, and writes
 * only when the whole percentage changes. aviso hands the job a callable bound to this object, and
 * only when standard error is a terminal. terminar closes the line afterwards, so the object must
 * outlive the job.
 */
#include "herramienta/progreso.hpp"

#include <unistd.h>

#include <utility>

#include "comun/formatear.hpp"
#include "comun/visible.hpp"
#include "herramienta/argumentos.hpp"

namespace zelvar {

Progreso::Progreso(std::string que, std::string ruta) : que_(std::move(que)), ruta_(std::move(ruta)) {}

void Progreso::operator()(std::uint64_t hecho, std::uint64_t total) {
    // Truncates toward zero, so 1 of 3 gives 33; an empty total counts as done.
    const int porcentaje =
        total == 0 ? 100 : static_cast<int>(100.0 * static_cast<double>(hecho) / static_cast<double>(total));
    if (porcentaje == ultimo_) return;
    ultimo_ = porcentaje;
    // El avance solo informa: si no se puede escribir, el trabajo sigue igual.
    (void)escribir_todo(stderr, formatear("\r{} {}: {:3}%", que_, visible(ruta_), porcentaje));
}

AvisoProgreso Progreso::aviso() {
    if (::isatty(STDERR_FILENO) != 1) return {};
    return [this](std::uint64_t hecho, std::uint64_t total) { (*this)(hecho, total); };
}

void Progreso::terminar() {
    if (ultimo_ >= 0) (void)escribir_todo(stderr, "\n");  // solo informa, como arriba
    // Reset to -1 so a later run writes its first percentage and a second terminar adds no
    // newline.
    ultimo_ = -1;
}

}  // namespace zelvar
