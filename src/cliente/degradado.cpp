/*
 * Handles a request that no peer answered. Without degradation, rama_de_fallo zeroes the caller's
 * whole destination and reports failure. With degradation, it zeroes only the rows of the current
 * request that were to be filled, counts them, and reports success. A warning is printed when a
 * degraded stretch starts and then at most once per minute; fin_de_tramo ends the stretch with a
 * summary and resets the counters. All of this state lives in Cliente's degraded fields under the
 * mutex.
 */
#include "cliente/degradado.hpp"

#include <cstring>

#include "comun/formatear.hpp"
#include "comun/registrar.hpp"
#include "comun/visible.hpp"

namespace zelvar {
namespace {

constexpr Instante PERIODO_RECORDATORIO = segundos(60);

std::string nombre_del_par(const Cliente& c) ZELVAR_REQUIERE(c.mutex) {
    return c.puerto.empty() ? c.host : c.host + ":" + c.puerto;
}

// Whole seconds, truncated.
std::int64_t segundos_de_tramo(const Cliente& c) ZELVAR_REQUIERE(c.mutex) {
    return (c.ahora() - c.inicio_degradado) / segundos(1);
}

}  // namespace

void avisar(const Cliente& c, const std::string& mensaje) {
    (void)std::fprintf(c.avisos, "%s zelvar: %s\n", marca_de_tiempo().c_str(), visible(mensaje).c_str());
    (void)std::fflush(c.avisos);
}

bool rama_de_fallo(Cliente& c, std::uint64_t cuantas, std::uint8_t* destino) {
    const std::size_t ancho = c.info.ancho;
    if (!c.degradar) {
        // Zeroes cuantas × ancho bytes, e.g. 4 rows of 16 bytes give 64 bytes.
        if (destino != nullptr && cuantas != 0) std::memset(destino, 0, cuantas * ancho);
        return false;
    }
    // Only the listed positions are zeroed: with ancho 16, l = 3 clears bytes 48 to 63 of `datos`.
    for (std::uint64_t l : c.posiciones) std::memset(c.datos.data() + l * ancho, 0, ancho);
    ++c.llamadas_degradadas;
    c.filas_rellenadas += c.faltan.size();
    const Instante ahora = c.ahora();
    // First failure of a stretch: stamp its start and warn immediately.
    if (!c.degradado) {
        c.degradado = true;
        c.inicio_degradado = c.ultimo_aviso = ahora;
        avisar(c, formatear("servidor {} sin respuesta ({}); se sigue con ceros en la PLE y se reintenta cada 5 s",
                            nombre_del_par(c), c.ultimo_error));
    } else if (ahora - c.ultimo_aviso > PERIODO_RECORDATORIO) {
        // Reminder only once more than 60 s have passed since the last warning.
        c.ultimo_aviso = ahora;
        avisar(c, formatear("sigue sin servidor desde hace {} s: {} pasos con ceros ({})", segundos_de_tramo(c),
                            c.llamadas_degradadas, c.ultimo_error));
    }
    return true;
}

void fin_de_tramo(Cliente& c) {
    // Nothing is reported unless a degraded stretch is open; the counters are reset so the next
    // stretch starts from zero.
    if (!c.degradado) return;
    c.degradado = false;
    avisar(c, formatear("servidor recuperado tras {} s; {} pasos y {} filas fueron con ceros", segundos_de_tramo(c),
                        c.llamadas_degradadas, c.filas_rellenadas));
    c.llamadas_degradadas = 0;
    c.filas_rellenadas = 0;
}

}  // namespace zelvar
