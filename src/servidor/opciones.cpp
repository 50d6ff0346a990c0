/*
 * Parses the server command line as strict option-value pairs, applying each pair to an
 * OpcionesServidor in order and stopping at the first rejected one; after the loop it checks that
 * a table file and at least one listen address were given.
 */
#include "servidor/opciones.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "comun/decimal.hpp"
#include "comun/formatear.hpp"
#include "metricas/direccion_metricas.hpp"
#include "protocolo/escucha.hpp"

namespace zelvar {
namespace {

// Upper bound for --hilos; the lower bound of 1 keeps the 0 default for when the option is absent.
constexpr std::uint64_t MAX_HILOS = 1024;

std::string uso(std::string_view programa) {
    return formatear(
        "uso: {} --fichero TABLA --escuchar host:puerto [--escuchar host:puerto ...] "
        "[--hilos N] [--en-memoria si|no]\n",
        programa);
}

// Aplica una pareja opción valor; da el mensaje de error si no vale, o nada.
std::optional<std::string> aplicar(OpcionesServidor& o, std::string_view programa, std::string_view opcion,
                                   const std::string& valor) {
    if (opcion == "--fichero") {
        o.fichero = valor;
    } else if (opcion == "--escuchar") {
        if (!analizar_escucha(valor)) {
            return formatear(
                "dirección no válida para --escuchar: {} (se espera host:puerto o [v6]:puerto, con el puerto un "
                "número decimal de 0 a 65535)\n",
                valor);
        }
        // Addresses accumulate in command-line order; repeating --fichero or another single-value
        // option instead overwrites the earlier value.
        o.escuchas.push_back(valor);
    } else if (opcion == "--hilos") {
        const auto n = leer_decimal(valor, 1, MAX_HILOS, Escritura::como_strtoull);
        if (!n) return formatear("valor no válido para {}: {}\n", opcion, valor);
        o.hilos = static_cast<unsigned>(*n);
    } else if (opcion == "--metricas") {
        if (!analizar_direccion_metricas(valor)) return formatear("valor no válido para {}: {}\n", opcion, valor);
        o.metricas = valor;
    } else if (opcion == "--en-memoria") {
        if (valor != "si" && valor != "no") return formatear("valor no válido para {}: {}\n", opcion, valor);
        o.en_memoria = valor == "si";
    } else {
        // An unrecognized option yields the usage text itself as the error message.
        return uso(programa);
    }
    return std::nullopt;
}

}  // namespace

ResultadoOrdenes<OpcionesServidor> leer_opciones(int argc, const char* const* argv) {
    using Resultado = ResultadoOrdenes<OpcionesServidor>;
    const std::string_view programa = argc > 0 ? argv[0] : "zelvar-servidor";
    OpcionesServidor o;
    // Steps by two: argv[i] is the option and argv[i + 1] its value, so a trailing `--hilos` with
    // nothing after it is rejected by the missing-value check.
    for (int i = 1; i < argc; i += 2) {
        const std::string_view opcion = argv[i];
        if (i + 1 >= argc) return Resultado::rechazo(formatear("falta el valor de {}\n", opcion));
        if (auto error = aplicar(o, programa, opcion, argv[i + 1])) return Resultado::rechazo(std::move(*error));
    }
    if (o.fichero.empty()) return Resultado::rechazo("hace falta --fichero con la tabla que se sirve\n");
    if (o.escuchas.empty()) {
        return Resultado::rechazo("hace falta al menos un --escuchar host:puerto (no hay dirección por omisión)\n");
    }
    return Resultado::bien(std::move(o));
}

}  // namespace zelvar
