// Lo que la caché compartida cuenta durante los turnos de zelvar de una medida en rondas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comparacion/rondas.hpp"

namespace zelvar::comparacion {

// Aciertos y fallos que la caché contó en un turno (o en varios, sumados).
struct CuentaCache {
    std::uint64_t aciertos = 0;
    std::uint64_t fallos = 0;

    // Aciertos entre filas pedidas (aciertos + fallos), en %; 0 si no se pidió ninguna.
    double porcentaje_aciertos() const;
};

// Qué hacer con la cuenta de la caché en el turno número `turno`.
using AnotarCuentaCache = std::function<void(std::size_t turno, const CuentaCache& en_turno)>;

// Un observador para medir_rondas con `turnos`: antes y después de cada turno de uno de los
// `sistemas` (los de zelvar que usan esa caché; por defecto el 0) lee los contadores del fichero
// de caché `ruta_cache` y pasa a `anotar` lo que la caché contó entre medias; los turnos de los
// demás sistemas no leen nada. Falla con std::runtime_error si no puede leer los contadores.
ObservadorTurno observar_cache_en_turnos(const std::string& ruta_cache, const std::vector<Turno>& turnos,
                                         AnotarCuentaCache anotar, const std::vector<std::size_t>& sistemas = {0});

}  // namespace zelvar::comparacion
