// Arranque del agente con la capacidad por defecto: con una caché nueva (cada ronda en una
// carpeta vacía) o readjuntando una caché llena que dejó otro agente.
#include <filesystem>
#include <stdexcept>

#include "comparacion/arranque.hpp"
#include "cliente/cache/cache_filas.hpp"
#include "comparacion/medida.hpp"
#include "comparacion/ordenes.hpp"

namespace zelvar::comparacion {

// Starts the agent --rondas times in the requested mode and records startup time, cache file size
// and Shmem per round.
int orden_arranque(const Opciones& o) {
    const std::string ruta_tabla = o.texto("tabla");
    const Tabla tabla = leer_tabla(ruta_tabla);
    const std::uint64_t huella = huella_de(tabla.cabecera);
    const std::string modo = o.texto("modo");
    if (modo != "nueva" && modo != "reutilizada") throw std::invalid_argument("--modo es nueva o reutilizada");
    const std::string dir = o.texto("dir");
    const int rondas = static_cast<int>(o.entero("rondas", "5"));
    std::vector<double> segundos, megas, shmem;
    for (int r = 0; r < rondas; ++r) {
        // In nueva mode each round gets its own empty folder, dir/nueva-0, dir/nueva-1, ...; in
        // reutilizada mode every round uses dir, where a filled cache file is expected.
        const std::string carpeta = modo == "nueva" ? dir + "/nueva-" + std::to_string(r) : dir;
        std::filesystem::create_directories(carpeta);
        const std::vector<std::string> argv = {o.texto("agente-bin"), "--servidor", o.texto("servidor"), "--fichero",
                                               ruta_tabla, "--socket", carpeta + "/arranque.sock"};
        // The cache file path follows from the folder and the table fingerprint, matching what the
        // agent creates there.
        const MedidaArranque m = medir_arranque(argv, carpeta, ruta_cache_en(carpeta, huella));
        // A round where the agent's reattach report disagrees with the mode is an error, not a
        // measurement.
        if (m.reutilizada != (modo == "reutilizada")) throw std::runtime_error("el agente no dijo \", " + modo + "\" al arrancar");
        segundos.push_back(m.segundos);
        // Bytes become MB by dividing by 1e6, so 2,500,000 bytes gives 2.5.
        megas.push_back(static_cast<double>(m.bytes_cache) / 1e6);
        shmem.push_back(static_cast<double>(m.shmem) / 1e6);
        // Fresh folders are deleted after their round, so nueva mode leaves no cache files in dir.
        if (modo == "nueva") std::filesystem::remove_all(carpeta);
    }
    const Clave clave{"arranque", tabla.ancho, modo, 1};
    escribir_rondas(clave, "segundos", segundos);
    escribir_rondas(clave, "MB en el fichero", megas);
    escribir_rondas(clave, "MB de Shmem", shmem);
    // Progress is shown in milliseconds: 0.042 s becomes 42.
    avisar_avance(clave, "ms hasta listo", [&] {
        std::vector<double> v;
        for (const double s : segundos) v.push_back(1000 * s);
        return v;
    }());
    return 0;
}

}  // namespace zelvar::comparacion
