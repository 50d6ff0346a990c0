// Arranque del agente: cuánto tarda en estar listo y cuánta memoria compartida compromete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvar::comparacion {

struct MedidaArranque {
    double segundos = 0;                // desde que se lanza hasta la línea "agente listo en"
    std::uint64_t bytes_cache = 0;      // bloques asignados al fichero de caché × 512
    std::int64_t shmem = 0;             // cambio de Shmem en /proc/meminfo, en bytes (ruidoso)
    bool reutilizada = false;           // la línea de arranque terminó en ", reutilizada"
};

// Lanza el agente (`argv`, con ZELVAR_DIR_CACHE=`dir_cache`), espera su línea de listo (como
// mucho 120 s), mide y lo mata. `ruta_cache` es el fichero de caché que debe quedar.
// Falla con std::runtime_error (con lo que escribió el agente) si no llega a estar listo.
MedidaArranque medir_arranque(const std::vector<std::string>& argv, const std::string& dir_cache,
                              const std::string& ruta_cache);

}  // namespace zelvar::comparacion
