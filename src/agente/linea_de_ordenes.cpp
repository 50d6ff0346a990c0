#include "agente/linea_de_ordenes.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "metricas/direccion_metricas.hpp"


namespace zelvar {
namespace {

std::string texto_c(const char* plantilla, const char* a) {
    std::string t(plantilla);
    const std::size_t i = t.find("%s");
    return t.replace(i, 2, a);
}

// Número decimal sin signo entre 1 y `limite`, como lo convierte strtoull; nullopt si no vale.
std::optional<std::uint64_t> leer_numero(const char* valor, std::uint64_t limite) {
    errno = 0;
    char* fin = nullptr;
    const unsigned long long n = std::strtoull(valor, &fin, 10);
    if (fin == valor || errno == ERANGE || *fin != '\0' || n == 0 || n > limite) return std::nullopt;
    return n;
}

}  // namespace

AnalisisOrdenes analizar_ordenes(int argc, const char* const* argv) {
    Opciones o;
    const char* orden = argc > 0 ? argv[0] : "zelvar-agente";
    for (int i = 1; i < argc; i += 2) {
        const char* opcion = argv[i];
        if (i + 1 >= argc) return {std::nullopt, texto_c("falta el valor de %s\n", opcion)};
        const char* valor = argv[i + 1];
        const auto numero = [&](std::uint64_t limite) { return leer_numero(valor, limite); };
        const auto no_valido = [&] {
            std::string t = "valor no válido para ";
            return AnalisisOrdenes{std::nullopt, t + opcion + ": " + valor + "\n"};
        };
        const std::string nombre = opcion;
        if (nombre == "--servidor") {
            o.servidor = valor;
        } else if (nombre == "--socket") {
            o.socket = valor;
        } else if (nombre == "--fichero") {
            o.fichero = valor;
        } else if (nombre == "--metricas") {
            if (!analizar_direccion_metricas(valor)) return no_valido();
            o.metricas = valor;
        } else if (nombre == "--filas") {
            const auto n = numero(68719476736ull);
            if (!n) return no_valido();
            o.filas = *n;
        } else if (nombre == "--hilos-disco" || nombre == "--fallos-para-disco" || nombre == "--reintento-red") {
            const std::uint64_t limite = nombre == "--hilos-disco" ? 1024 : nombre == "--fallos-para-disco" ? 1048576 : 86400;
            const auto n = numero(limite);
            if (!n) return no_valido();
            std::int32_t& destino = nombre == "--hilos-disco" ? o.hilos_disco
                                    : nombre == "--fallos-para-disco" ? o.fallos_para_disco
                                                                       : o.reintento_red;
            destino = static_cast<std::int32_t>(*n);
        } else {
            return {std::nullopt,
                    texto_c("uso: %s --servidor host:puerto [--socket ruta] [--filas N] "
                            "[--fichero ple-fp8.safetensors] [--hilos-disco N]\n",
                            orden)};
        }
    }
    if (o.servidor.empty() && o.fichero.empty()) {
        return {std::nullopt, "hace falta --servidor, --fichero o los dos\n"};
    }
    return {o, ""};
}

}  // namespace zelvar
