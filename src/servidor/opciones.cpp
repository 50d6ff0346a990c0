#include "servidor/opciones.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "comun/formatear.hpp"
#include "metricas/direccion_metricas.hpp"
#include "protocolo/escucha.hpp"

namespace zelvar {
namespace {

constexpr unsigned long long MAX_HILOS = 1024;

std::string uso(std::string_view programa) {
    return formatear(
        "uso: {} --fichero TABLA --escuchar host:puerto [--escuchar host:puerto ...] "
        "[--hilos N] [--en-memoria si|no]\n",
        programa);
}

// Número decimal de 1 a `maximo`, sin nada detrás; 0 si no vale.
unsigned long long leer_numero(const std::string& texto, unsigned long long maximo) {
    if (texto.empty()) return 0;
    errno = 0;
    char* fin = nullptr;
    const unsigned long long n = std::strtoull(texto.c_str(), &fin, 10);
    if (fin == texto.c_str() || errno == ERANGE || *fin != '\0' || n > maximo) return 0;
    return n;
}

// Aplica una pareja opción valor; da el mensaje de error si no vale.
std::variant<std::monostate, ErrorDeUso> aplicar(OpcionesServidor& o, std::string_view programa,
                                                 std::string_view opcion, const std::string& valor) {
    if (opcion == "--fichero") {
        o.fichero = valor;
    } else if (opcion == "--escuchar") {
        if (!analizar_escucha(valor)) {
            return ErrorDeUso{formatear(
                "dirección no válida para --escuchar: {} (se espera host:puerto o [v6]:puerto, con el puerto un "
                "número decimal de 0 a 65535)\n",
                valor)};
        }
        o.escuchas.push_back(valor);
    } else if (opcion == "--hilos") {
        const unsigned long long n = leer_numero(valor, MAX_HILOS);
        if (n == 0) return ErrorDeUso{formatear("valor no válido para {}: {}\n", opcion, valor)};
        o.hilos = static_cast<unsigned>(n);
    } else if (opcion == "--metricas") {
        if (!analizar_direccion_metricas(valor)) return ErrorDeUso{formatear("valor no válido para {}: {}\n", opcion, valor)};
        o.metricas = valor;
    } else if (opcion == "--en-memoria") {
        if (valor != "si" && valor != "no") return ErrorDeUso{formatear("valor no válido para {}: {}\n", opcion, valor)};
        o.en_memoria = valor == "si";
    } else {
        return ErrorDeUso{uso(programa)};
    }
    return std::monostate{};
}

}  // namespace

std::variant<OpcionesServidor, ErrorDeUso> leer_opciones(int argc, const char* const* argv) {
    const std::string_view programa = argc > 0 ? argv[0] : "zelvar-servidor";
    OpcionesServidor o;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view opcion = argv[i];
        if (i + 1 >= argc) return ErrorDeUso{formatear("falta el valor de {}\n", opcion)};
        auto r = aplicar(o, programa, opcion, argv[i + 1]);
        if (auto* error = std::get_if<ErrorDeUso>(&r)) return std::move(*error);
    }
    if (o.fichero.empty()) return ErrorDeUso{"hace falta --fichero con la tabla que se sirve\n"};
    if (o.escuchas.empty()) {
        return ErrorDeUso{
            "hace falta al menos un --escuchar host:puerto (no hay dirección por omisión)\n"};
    }
    return o;
}

}  // namespace zelvar
