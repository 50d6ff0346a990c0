/*
 * Parses the agent's command line as option–value pairs into Opciones, returning rejection text
 * instead of exiting. Numeric options go through leer_decimal between 1 and a per-option limit, so
 * zero is rejected. An unknown option yields the usage line.
 */
#include "agente/linea_de_ordenes.hpp"

#include "comun/decimal.hpp"
#include "metricas/direccion_metricas.hpp"


namespace zelvar {
namespace {

// Replaces only the first "%s"; each template used here has exactly one.
std::string texto_c(const char* plantilla, const char* a) {
    std::string t(plantilla);
    const std::size_t i = t.find("%s");
    return t.replace(i, 2, a);
}

}  // namespace

AnalisisOrdenes analizar_ordenes(int argc, const char* const* argv) {
    Opciones o;
    const char* orden = argc > 0 ? argv[0] : "zelvar-agente";
    for (int i = 1; i < argc; i += 2) {
        const char* opcion = argv[i];
        // A last option with no value, e.g. a lone "--filas", is rejected here rather than read
        // past argv.
        if (i + 1 >= argc) return AnalisisOrdenes::rechazo(texto_c("falta el valor de %s\n", opcion));
        const char* valor = argv[i + 1];
        const auto numero = [&](std::uint64_t limite) { return leer_decimal(valor, 1, limite, Escritura::como_strtoull); };
        const auto no_valido = [&] {
            std::string t = "valor no válido para ";
            return AnalisisOrdenes::rechazo(t + opcion + ": " + valor + "\n");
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
            // The limits are 1024 disk threads, 1048576 failures and 86400 seconds between network
            // retries.
            const std::uint64_t limite = nombre == "--hilos-disco" ? 1024 : nombre == "--fallos-para-disco" ? 1048576 : 86400;
            const auto n = numero(limite);
            if (!n) return no_valido();
            std::int32_t& destino = nombre == "--hilos-disco" ? o.hilos_disco
                                    : nombre == "--fallos-para-disco" ? o.fallos_para_disco
                                                                       : o.reintento_red;
            // The cast cannot overflow, because each limit fits in 32 bits.
            destino = static_cast<std::int32_t>(*n);
        } else {
            // Any unrecognised option, including "--version" when other arguments are present,
            // gets the usage text.
            return AnalisisOrdenes::rechazo(
                texto_c("uso: %s --servidor host:puerto [--socket ruta] [--filas N] "
                        "[--fichero ple-fp8.safetensors] [--hilos-disco N]\n",
                        orden));
        }
    }
    // The agent needs at least one source for the table: the server or the local file.
    if (o.servidor.empty() && o.fichero.empty()) {
        return AnalisisOrdenes::rechazo("hace falta --servidor, --fichero o los dos\n");
    }
    return AnalisisOrdenes::bien(o);
}

}  // namespace zelvar
