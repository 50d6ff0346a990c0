/*
 * Turns the argv of crear, pedir and cache into a filled request or an error message, with no side
 * effects. Each public analizar_* function starts from an empty request and lets its leer_*
 * function walk argv from index 1, because argv[0] is the command name. The walk stops at the
 * first problem. The resulting text and request go to resultado, which treats an empty text as
 * success. crear's numeric options are driven by the OPCIONES_CREAR table: its member pointers say
 * which field each option fills, and its bounds are handed to leer_decimal.
 */
#include "herramienta/analisis.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "comun/decimal.hpp"

namespace zelvar {
namespace {

// Used as a maximum to mean no bound beyond the range of uint64 itself.
constexpr std::uint64_t SIN_LIMITE = std::numeric_limits<std::uint64_t>::max();

struct OpcionNumerica {
    std::string_view nombre;
    std::uint64_t minimo;
    std::uint64_t maximo;
    // Pointer to the optional field this option fills; that field already holding a value is how a
    // repeated option is detected.
    std::optional<std::uint64_t> PedidoCrear::*destino;
};

// Bounds are inclusive: --semilla alone accepts 0, and --ancho is the only option with a real
// upper limit.
constexpr OpcionNumerica OPCIONES_CREAR[] = {
    {"--filas", 1, SIN_LIMITE, &PedidoCrear::filas},
    {"--ancho", 1, 1'048'576, &PedidoCrear::ancho},
    {"--filas-por-trozo", 1, SIN_LIMITE, &PedidoCrear::filas_por_trozo},
    {"--semilla", 0, SIN_LIMITE, &PedidoCrear::semilla},
};

// Linear search by exact name. The caller passes only the text before '=', so "--filas=5" looks up
// "--filas"; an unknown name gives nullptr.
const OpcionNumerica* buscar_opcion(std::string_view nombre) {
    for (const auto& o : OPCIONES_CREAR) {
        if (o.nombre == nombre) return &o;
    }
    return nullptr;
}

// La huella que escribe `texto` (16 cifras hexadecimales en minúscula), si es una.
std::optional<std::uint64_t> huella_de_texto(std::string_view texto) {
    // Exactly 16 digits fill the 64 bits with no overflow. Uppercase digits are rejected, so
    // "00000000000000FF" is treated as a path while "00000000000000ff" gives 255.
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

// Lee argv de crear en `p`; devuelve el mensaje de error, o "" si la línea vale.
std::string leer_crear(int argc, const char* const* argv, PedidoCrear& p) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Anything not starting with '-', and a lone "-", counts as the path; a second such
        // argument is an error.
        if (arg.size() < 2 || arg[0] != '-') {
            if (p.ruta) return "sobra el argumento " + std::string(arg);
            p.ruta = std::string(arg);
            continue;
        }
        const std::size_t igual = arg.find('=');
        const std::string_view nombre = arg.substr(0, igual);
        const OpcionNumerica* opcion = buscar_opcion(nombre);
        if (opcion == nullptr) return "opción desconocida: " + std::string(nombre);
        if (igual == std::string_view::npos && i + 1 >= argc) return "falta el valor de " + std::string(nombre);
        // Without '=', the next argv entry is taken as the value even if it starts with '-'. For
        // example, "--filas --ancho" gives "--ancho" to --filas, which then fails as an invalid
        // value.
        const std::string_view texto = igual == std::string_view::npos ? argv[++i] : arg.substr(igual + 1);
        const auto valor = leer_decimal(texto, opcion->minimo, opcion->maximo);
        if (!valor) {
            return "valor no válido para " + std::string(nombre) + ": " + std::string(texto);
        }
        // The value is checked before the repeat, so "--filas 3 --filas x" reports the invalid
        // value rather than the repeat.
        if (p.*(opcion->destino)) return "opción repetida: " + std::string(nombre);
        p.*(opcion->destino) = valor;
    }
    // Una ruta vacía tampoco vale: se escribiría la tabla entera antes de fallar al renombrarla.
    if (!p.ruta || p.ruta->empty()) return "falta el fichero";
    // filas_por_trozo and semilla are optional and stay empty when not given.
    if (!p.filas) return "falta --filas";
    if (!p.ancho) return "falta --ancho";
    return "";
}

// Lee argv de pedir en `p`; devuelve el mensaje de error, o "" si la línea vale.
std::string leer_pedir(int argc, const char* const* argv, PedidoPedir& p) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // --decodificar may appear anywhere and any number of times.
        if (arg == "--decodificar") {
            p.decodificar = true;
        } else if (p.direccion.empty()) {
            p.direccion = std::string(arg);
        } else {
            // Capping at INT64_MAX keeps the cast to int64 non-negative; "-1" is rejected by
            // leer_decimal.
            const auto id = leer_decimal(arg, 0, static_cast<std::uint64_t>(INT64_MAX));
            if (!id) return "id no válido: " + std::string(arg);
            p.ids.push_back(static_cast<std::int64_t>(*id));
        }
    }
    if (p.direccion.empty()) return "falta la dirección";
    if (p.ids.empty()) return "faltan los ids";
    return "";
}

// Lee argv de cache en `p`; devuelve el mensaje de error, o "" si la línea vale.
std::string leer_cache(int argc, const char* const* argv, PedidoCache& p) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // --dir and --formato take the next argument and have no '=' form; giving one twice keeps
        // the last value.
        if (arg == "--dir") {
            if (i + 1 >= argc) return "falta el valor de --dir";
            p.dir = argv[++i];
        } else if (arg == "--formato") {
            if (i + 1 >= argc) return "falta el valor de --formato";
            const std::string_view f = argv[++i];
            if (f != "texto" && f != "prometheus") return "formato no válido: " + std::string(f);
            p.prometheus = f == "prometheus";
        } else if (p.objetivo.empty()) {
            p.objetivo = std::string(arg);
        } else {
            return "sobra el argumento " + std::string(arg);
        }
    }
    if (p.objetivo.empty()) return "falta el fichero o la huella";
    // Only a 16-digit lowercase hex target is read as a fingerprint; anything else stays a file
    // path.
    p.huella = huella_de_texto(p.objetivo);
    // An empty --dir value passes this check because it is indistinguishable from not giving
    // --dir.
    if (!p.huella && !p.dir.empty()) return "--dir solo vale con una huella";
    return "";
}

// Lo que da un análisis: el pedido si no hubo mensaje de error.
template <class Pedido>
ResultadoOrdenes<Pedido> resultado(std::string error, Pedido p) {
    // Each leer_* function returns "" only when the line is valid, so a non-empty text means
    // rejection with SALIDA_USO.
    if (!error.empty()) return ResultadoOrdenes<Pedido>::rechazo(std::move(error));
    return ResultadoOrdenes<Pedido>::bien(std::move(p));
}

}  // namespace

ResultadoOrdenes<PedidoCrear> analizar_crear(int argc, const char* const* argv) {
    PedidoCrear p;
    std::string error = leer_crear(argc, argv, p);
    return resultado(std::move(error), std::move(p));
}

ResultadoOrdenes<PedidoPedir> analizar_pedir(int argc, const char* const* argv) {
    PedidoPedir p;
    std::string error = leer_pedir(argc, argv, p);
    return resultado(std::move(error), std::move(p));
}

ResultadoOrdenes<PedidoCache> analizar_cache(int argc, const char* const* argv) {
    PedidoCache p;
    std::string error = leer_cache(argc, argv, p);
    return resultado(std::move(error), std::move(p));
}

}  // namespace zelvar
