#include "comparacion/arranque.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "comparacion/proceso.hpp"
#include "comun/reloj.hpp"

namespace zelvar::comparacion {
namespace {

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

}  // namespace

MedidaArranque medir_arranque(const std::vector<std::string>& argv, const std::string& dir_cache,
                              const std::string& ruta_cache) {
    Tuberia salida = crear_tuberia();
    const std::int64_t shmem_antes = shmem_actual();
    const Instante inicio = ahora_monotono();
    ProcesoHijo agente = ProcesoHijo::ejecutar(argv, {"ZELVAR_DIR_CACHE=" + dir_cache}, salida.escritura.get());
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

}  // namespace zelvar::comparacion
