// La cabecera de un fichero de caché compartida como métricas (para el agente y la herramienta).
#pragma once

#include <cstdint>

#include "metricas/texto_prometheus.hpp"

namespace zelvar {

// Lo que se publica de una cabecera de caché, ya leído.
struct ValoresCache {
    std::uint64_t huella = 0;
    std::uint64_t aciertos = 0;
    std::uint64_t fallos = 0;
    std::uint64_t insertadas = 0;
    std::uint64_t conjuntos = 0;
    std::uint64_t vias = 8;
};

// Escribe las familias zelvar_cache_* con la etiqueta huella (16 cifras hexadecimales).
void escribir_cache(TextoPrometheus& t, const ValoresCache& v);

}  // namespace zelvar
