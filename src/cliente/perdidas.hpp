// Simulación de filas perdidas (ZELVAR_PERDIDAS, ZELVAR_RELLENO): una fracción fija y
// determinista de ids cuenta como perdida en la salida de cada petición.
#pragma once

#include <cstdint>

namespace zelvar {

struct AjustesPerdidas {
    double perdidas = 0.0;               // fracción pedida; <= 0 o NaN: simulación apagada
    bool rellenar_con_anterior = false;  // ZELVAR_RELLENO es exactamente "anterior"
    bool activa() const { return perdidas > 0.0; }
};

// Lee los dos ajustes del entorno ahora (ZELVAR_PERDIDAS como strtod, sin más comprobación).
AjustesPerdidas leer_ajustes_de_perdidas();

// Los ajustes del proceso: se leen una sola vez, en la primera llamada, de forma segura entre hilos.
const AjustesPerdidas& ajustes_de_perdidas();

// Si el id `v` cuenta como perdido con estos ajustes: nunca un id negativo; todos si la fracción
// es 1 o más; si no, los que el hash del id deja por debajo de fracción × 2^64.
bool fila_perdida(std::int64_t v, const AjustesPerdidas& a);

}  // namespace zelvar
