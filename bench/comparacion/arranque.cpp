// Arranque del agente con la capacidad por defecto: con una caché nueva (cada ronda en una
// carpeta vacía) o readjuntando una caché llena que dejó otro agente.
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "comparacion/plan.hpp"

namespace zelvar::comparacion {
namespace {

// Lo que cuesta un arranque del agente: cuánto tarda en estar listo y cuánta memoria compartida
// compromete.
struct MedidaArranque {
    double segundos = 0;                // desde que se lanza hasta la línea "agente listo en"
    std::uint64_t bytes_cache = 0;      // bloques asignados al fichero de caché × 512
    std::int64_t shmem = 0;             // cambio de Shmem en /proc/meminfo, en bytes (ruidoso)
    bool reutilizada = false;           // la línea de arranque terminó en ", reutilizada"
};

constexpr Instante ESPERA_MAXIMA = segundos(120);

// Shmem de /proc/meminfo en bytes (0 si no se puede leer).
std::int64_t shmem_actual() {
    std::ifstream meminfo("/proc/meminfo");
    std::string nombre;
    std::int64_t kb = 0;
    std::string unidad;
    while (meminfo >> nombre >> kb >> unidad) {
        if (nombre == "Shmem:") return kb * 1024;
    }
    return 0;
}

// Lee de `fd` hasta que lo leído contiene "agente listo en"; devuelve todo lo leído.
std::string leer_hasta_listo(int fd, Instante limite) {
    std::string leido;
    char bloque[4096];
    while (leido.find("agente listo en") == std::string::npos) {
        const Instante queda = limite - ahora_monotono();
        pollfd p{fd, POLLIN, 0};
        const int r = queda > 0 ? ::poll(&p, 1, static_cast<int>(queda / ms(1)) + 1) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) throw std::runtime_error("el agente no estuvo listo a tiempo:\n" + leido);
        const ssize_t n = ::read(fd, bloque, sizeof bloque);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("el agente terminó sin estar listo:\n" + leido);
        leido.append(bloque, static_cast<std::size_t>(n));
    }
    return leido;
}

// Lanza el agente (`argv`, con ZELVAR_DIR_CACHE=`dir_cache`), espera su línea de listo (como
// mucho 120 s), mide y lo mata. `ruta_cache` es el fichero de caché que debe quedar.
// Falla con std::runtime_error (con lo que escribió el agente) si no llega a estar listo.
MedidaArranque medir_arranque(const std::vector<std::string>& argv, const std::string& dir_cache,
                              const std::string& ruta_cache) {
    Tuberia salida = crear_tuberia();
    const std::int64_t shmem_antes = shmem_actual();
    const Instante inicio = ahora_monotono();
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int fd = salida.escritura.get();
    ProcesoHijo agente = ProcesoHijo::lanzar([&] {
        // Ya en el hijo: su caché en `dir_cache`, y su salida y sus errores a la tubería.
        if (::setenv("ZELVAR_DIR_CACHE", dir_cache.c_str(), 1) != 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) return 127;
        ::execv(args[0], args.data());
        return 127;
    });
    salida.escritura.cerrar();
    const std::string registro = leer_hasta_listo(salida.lectura.get(), inicio + ESPERA_MAXIMA);
    MedidaArranque m;
    m.segundos = static_cast<double>(ahora_monotono() - inicio) / 1e9;
    m.shmem = shmem_actual() - shmem_antes;
    struct stat estado {};
    if (::stat(ruta_cache.c_str(), &estado) != 0) throw std::runtime_error("el agente no dejó " + ruta_cache);
    m.bytes_cache = static_cast<std::uint64_t>(estado.st_blocks) * 512;
    m.reutilizada = registro.find(", reutilizada\n") != std::string::npos;
    agente.matar();
    return m;
}

}  // namespace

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
        const std::string carpeta = modo == "nueva" ? dir + "/nueva-" + std::to_string(r) : dir;
        std::filesystem::create_directories(carpeta);
        const std::vector<std::string> argv = {o.texto("agente-bin"), "--servidor", o.texto("servidor"), "--fichero",
                                               ruta_tabla, "--socket", carpeta + "/arranque.sock"};
        const MedidaArranque m = medir_arranque(argv, carpeta, ruta_cache_en(carpeta, huella));
        if (m.reutilizada != (modo == "reutilizada")) throw std::runtime_error("el agente no dijo \", " + modo + "\" al arrancar");
        segundos.push_back(m.segundos);
        megas.push_back(static_cast<double>(m.bytes_cache) / 1e6);
        shmem.push_back(static_cast<double>(m.shmem) / 1e6);
        if (modo == "nueva") std::filesystem::remove_all(carpeta);
    }
    const Clave clave{"arranque", tabla.ancho, modo, 1};
    escribir_rondas(clave, "segundos", segundos);
    escribir_rondas(clave, "MB en el fichero", megas);
    escribir_rondas(clave, "MB de Shmem", shmem);
    avisar_avance(clave, "ms hasta listo", [&] {
        std::vector<double> v;
        for (const double s : segundos) v.push_back(1000 * s);
        return v;
    }());
    return 0;
}

}  // namespace zelvar::comparacion
