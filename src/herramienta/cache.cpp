// zelvar cache FICHERO|HUELLA [--dir D]: muestra la cabecera de un fichero de caché compartida.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cliente/cache/cache_filas.hpp"
#include "comun/descriptor.hpp"
#include "comun/formatear.hpp"
#include "comun/visible.hpp"
#include "herramienta/argumentos.hpp"
#include "herramienta/ordenes.hpp"

namespace zelvar {
namespace {

// La huella que escribe `texto` (16 cifras hexadecimales en minúscula), si es una.
std::optional<std::uint64_t> huella_de_texto(std::string_view texto) {
    if (texto.size() != 16) return std::nullopt;
    std::uint64_t huella = 0;
    for (char c : texto) {
        if (c >= '0' && c <= '9') {
            huella = huella << 4 | static_cast<std::uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            huella = huella << 4 | static_cast<std::uint64_t>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
    }
    return huella;
}

// La huella que dice la cabecera del fichero, si tiene una cabecera de caché.
std::optional<std::uint64_t> huella_del_fichero(const std::string& ruta) {
    const Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    CabeceraCache cabecera{};
    if (!fd.valido() || ::pread(fd.get(), &cabecera, sizeof cabecera, 0) != static_cast<ssize_t>(sizeof cabecera)) {
        return std::nullopt;
    }
    return cabecera.huella;
}

std::string describir(const std::string& ruta, const CacheFilas& c) {
    const ContadoresCache k = leer_contadores(c);
    const double tasa = k.aciertos + k.fallos == 0
                            ? 0.0
                            : 100.0 * static_cast<double>(k.aciertos) / static_cast<double>(k.aciertos + k.fallos);
    return formatear(
        "fichero: {}\nhuella: {:016x}\nancho: {} B\nconjuntos: {}\ncapacidad: {} filas\npresentes: {} filas\n"
        "aciertos: {}\nfallos: {}\ntasa de aciertos: {:.1f} %\ninsertadas: {}\n",
        visible(ruta), c.huella, c.ancho, c.num_conjuntos, c.num_conjuntos * VIAS, filas_presentes(c), k.aciertos, k.fallos,
        tasa, k.insertadas);
}

}  // namespace

int orden_cache(int argc, char** argv) {
    std::string objetivo, dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--dir") {
            if (i + 1 >= argc) return error_de_uso("cache", "falta el valor de --dir");
            dir = argv[++i];
        } else if (objetivo.empty()) {
            objetivo = std::string(arg);
        } else {
            return error_de_uso("cache", "sobra el argumento " + std::string(arg));
        }
    }
    if (objetivo.empty()) return error_de_uso("cache", "falta el fichero o la huella");
    std::string ruta = objetivo;
    if (const auto huella_pedida = huella_de_texto(objetivo)) {
        ruta = ruta_cache_en(dir.empty() ? directorio_cache() : dir, *huella_pedida);
    } else if (!dir.empty()) {
        return error_de_uso("cache", "--dir solo vale con una huella");
    }
    const auto huella = huella_del_fichero(ruta);
    CacheFilas c;
    if (!huella || abrir_cache_existente(ruta, *huella, c) != Apertura::valida) {
        (void)escribir_todo(stderr, "zelvar cache: " + visible(ruta) + " no es un fichero de caché válido\n");  // el estado lo dice igual
        return SALIDA_FALLO;
    }
    return escribir_todo(stdout, describir(ruta, c)) ? SALIDA_BIEN : SALIDA_FALLO;
}

}  // namespace zelvar
