// Fuzzing del lector JSON: cualquier texto da un valor o un error "JSON: … en la posición n"
// con n dentro del texto; un valor leído, escrito de nuevo y releído, es el mismo.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tabla/json.hpp"

namespace zelvar {
namespace {

// Aborts instead of throwing, so the fuzzer records a broken property as a crash, with the reason
// printed on stderr.
[[noreturn]] void romper(const char* que, const std::string& detalle) {
    std::fprintf(stderr, "fuzz_json: %s: %s\n", que, detalle.c_str());
    std::abort();
}

// Escribe `v` de modo que el lector lo devuelva igual: comillas y barras escapadas.
void escribir(const ValorJson& v, std::string& salida) {
    // Visitor over the alternatives of ValorJson. Numbers go through std::to_string, so negatives
    // keep their minus sign. In strings only quote and backslash are escaped, and every other
    // byte, control bytes included, is copied unchanged.
    struct Escritor {
        std::string& s;
        void operator()(std::monostate) const { s += "null"; }
        void operator()(std::int64_t n) const { s += std::to_string(n); }
        void operator()(const std::string& c) const {
            s += '"';
            for (const char b : c) {
                if (b == '"' || b == '\\') s += '\\';
                s += b;
            }
            s += '"';
        }
        void operator()(const ArregloJson& a) const {
            s += '[';
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (i > 0) s += ',';
                escribir(a[i], s);
            }
            s += ']';
        }
        void operator()(const ObjetoJson& o) const {
            s += '{';
            bool primero = true;
            for (const auto& [clave, valor] : o) {
                if (!primero) s += ',';
                primero = false;
                (*this)(clave);
                s += ':';
                escribir(valor, s);
            }
            s += '}';
        }
    };
    std::visit(Escritor{salida}, v.valor);
}

// Forward declaration, needed because iguales and iguales_arreglos call each other.
bool iguales(const ValorJson& a, const ValorJson& b);

bool iguales_arreglos(const ArregloJson& a, const ArregloJson& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!iguales(a[i], b[i])) return false;
    }
    return true;
}

// Compares the alternative index first, so the std::get calls below cannot throw. Two nulls reach
// the final return and compare equal.
bool iguales(const ValorJson& a, const ValorJson& b) {
    if (a.valor.index() != b.valor.index()) return false;
    if (const auto* x = std::get_if<std::int64_t>(&a.valor)) return *x == std::get<std::int64_t>(b.valor);
    if (const auto* x = std::get_if<std::string>(&a.valor)) return *x == std::get<std::string>(b.valor);
    if (const auto* x = std::get_if<ArregloJson>(&a.valor)) return iguales_arreglos(*x, std::get<ArregloJson>(b.valor));
    if (const auto* x = std::get_if<ObjetoJson>(&a.valor)) {
        const auto& y = std::get<ObjetoJson>(b.valor);
        if (x->size() != y.size()) return false;
        // Objects of equal size are walked side by side. Both iterate in key order, so pairs line
        // up only when the keys match.
        for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j) {
            if (i->first != j->first || !iguales(i->second, j->second)) return false;
        }
    }
    return true;
}

// El mensaje de un fallo: "JSON: <razón> en la posición <n>", con n ≤ tamaño del texto.
void comprobar_error(const std::string& mensaje, std::size_t tam) {
    // Splits at the last occurrence of the marker, so a reason that itself contains the marker
    // still parses.
    constexpr std::string_view PREFIJO = "JSON: ";
    constexpr std::string_view POSICION = " en la posición ";
    const std::size_t p = mensaje.rfind(POSICION);
    if (!mensaje.starts_with(PREFIJO) || p == std::string::npos) romper("mensaje sin forma", mensaje);
    const std::string numero = mensaje.substr(p + POSICION.size());
    // The position must be a non-empty run of digits no larger than the input size. Equal to the
    // size is allowed because errors at the end of input point one past the last byte.
    if (numero.empty() || numero.find_first_not_of("0123456789") != std::string::npos ||
        std::strtoull(numero.c_str(), nullptr, 10) > tam) {
        romper("posición no válida", mensaje);
    }
}

}  // namespace
}  // namespace zelvar

// Each input must either fail with a well-formed error, or its value, written back by escribir,
// must read again to an equal value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    using namespace zelvar;
    const std::string_view texto(reinterpret_cast<const char*>(datos), tam);
    ValorJson valor;
    try {
        valor = leer_json(texto);
    } catch (const std::runtime_error& e) {
        comprobar_error(e.what(), tam);
        return 0;
    }
    std::string escrito;
    escribir(valor, escrito);
    try {
        // Rereading may not throw, since escribir's output must always be accepted by the reader.
        if (!iguales(leer_json(escrito), valor)) romper("la relectura no coincide", escrito);
    } catch (const std::runtime_error& e) {
        romper("la relectura falla", e.what());
    }
    return 0;
}
