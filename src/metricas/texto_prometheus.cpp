/*
 * Builds text in the Prometheus exposition format into one growing string. Each family is a HELP
 * and TYPE pair followed by its sample lines. cabeza writes each sample line's prefix (name,
 * optional suffix and label set), then the value follows. Callers must write a family's header
 * before its samples, since nothing here checks the order.
 */
#include "metricas/texto_prometheus.hpp"

#include <charconv>
#include <cmath>

namespace zelvar {
namespace {

std::string escapar(std::string_view s, bool comillas) {
    std::string r;
    r.reserve(s.size());
    for (const char c : s) {
        if (c == '\\') {
            // Backslash and newline are escaped everywhere; the double quote is escaped only
            // inside label values.
            r += "\\\\";
        } else if (c == '\n') {
            r += "\\n";
        } else if (comillas && c == '"') {
            r += "\\\"";
        } else {
            r += c;
        }
    }
    return r;
}

template <typename N>
std::string entero(N n) {
    char b[24];
    const auto [fin, error] = std::to_chars(b, b + sizeof b, n);
    (void)error;  // 24 caracteres bastan para cualquier entero de 64 bits
    return std::string(b, fin);
}

}  // namespace

std::string escapar_valor_etiqueta(std::string_view valor) { return escapar(valor, true); }

std::string escapar_ayuda(std::string_view ayuda) { return escapar(ayuda, false); }

std::string texto_de_valor(double v) {
    // NaN and the infinities are spelled as the exposition format expects, instead of the
    // lowercase nan and inf that to_chars writes.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char b[32];
    // Shortest form that reads back to the same double, so 0.1 is written as 0.1 rather than with
    // 17 digits.
    const auto [fin, error] = std::to_chars(b, b + sizeof b, v);
    (void)error;  // la forma más corta de un double cabe en 32 caracteres
    return std::string(b, fin);
}

void TextoPrometheus::familia(std::string_view nombre, std::string_view tipo, std::string_view ayuda) {
    texto_ += "# HELP ";
    texto_ += nombre;
    texto_ += ' ';
    texto_ += escapar_ayuda(ayuda);
    texto_ += "\n# TYPE ";
    texto_ += nombre;
    texto_ += ' ';
    texto_ += tipo;
    texto_ += '\n';
}

void TextoPrometheus::cabeza(std::string_view nombre, std::string_view sufijo, std::initializer_list<Etiqueta> etiquetas,
                             const Etiqueta* extra) {
    texto_ += nombre;
    texto_ += sufijo;
    // Without labels no braces are written, only "name value".
    if (etiquetas.size() == 0 && extra == nullptr) {
        texto_ += ' ';
        return;
    }
    // The first label opens the brace and each later one is preceded by a comma, as in
    // name_bucket{a="b",le="0.5"} followed by the value.
    char separador = '{';
    const auto una = [&](const Etiqueta& e) {
        texto_ += separador;
        texto_ += e.nombre;
        texto_ += "=\"";
        texto_ += escapar_valor_etiqueta(e.valor);
        texto_ += '"';
        separador = ',';
    };
    for (const Etiqueta& e : etiquetas) una(e);
    // extra goes last, so the le label follows the caller's labels.
    if (extra != nullptr) una(*extra);
    texto_ += "} ";
}

void TextoPrometheus::muestra(std::string_view nombre, std::initializer_list<Etiqueta> etiquetas, double valor) {
    cabeza(nombre, "", etiquetas, nullptr);
    texto_ += texto_de_valor(valor);
    texto_ += '\n';
}

void TextoPrometheus::muestra(std::string_view nombre, std::initializer_list<Etiqueta> etiquetas, std::uint64_t valor) {
    cabeza(nombre, "", etiquetas, nullptr);
    texto_ += entero(valor);
    texto_ += '\n';
}

void TextoPrometheus::muestra(std::string_view nombre, std::initializer_list<Etiqueta> etiquetas, std::int64_t valor) {
    cabeza(nombre, "", etiquetas, nullptr);
    texto_ += entero(valor);
    texto_ += '\n';
}

void TextoPrometheus::histograma(std::string_view nombre, std::initializer_list<Etiqueta> etiquetas,
                                 const Histograma& h) {
    std::uint64_t acumulado = 0;
    for (std::size_t i = 0; i < Histograma::CUBOS; ++i) {
        // Buckets are stored per range, but the format wants cumulative counts, so per-bucket
        // counts 3, 2 and 1 print as 3, 5 and 6.
        acumulado += h.cubo(i);
        const std::string limite = i < LIMITES_LATENCIA.size() ? texto_de_valor(LIMITES_LATENCIA[i]) : "+Inf";
        const Etiqueta le{"le", limite};
        cabeza(nombre, "_bucket", etiquetas, &le);
        texto_ += entero(acumulado);
        texto_ += '\n';
    }
    cabeza(nombre, "_sum", etiquetas, nullptr);
    // The sum is kept in nanoseconds and printed in seconds.
    texto_ += texto_de_valor(static_cast<double>(h.suma_nanos()) / 1e9);
    texto_ += '\n';
    cabeza(nombre, "_count", etiquetas, nullptr);
    // The count is the last cumulative value, the +Inf bucket, so the two agree even if
    // observations arrive during the read.
    texto_ += entero(acumulado);
    texto_ += '\n';
}

}  // namespace zelvar
