#include "comun/decimal.hpp"

#include <limits>

namespace zelvar {
namespace {

struct Leido {
    bool negativo = false;
    std::uint64_t magnitud = 0;
};

// Los espacios que salta strtoull en la configuración regional "C".
bool es_espacio(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Espacios y signo (si `prefijo`) y luego solo cifras hasta el final, sin desbordar 64 bits.
std::optional<Leido> leer(std::string_view texto, bool prefijo) {
    Leido l;
    if (prefijo) {
        while (!texto.empty() && es_espacio(texto.front())) texto.remove_prefix(1);
        if (!texto.empty() && (texto.front() == '+' || texto.front() == '-')) {
            l.negativo = texto.front() == '-';
            texto.remove_prefix(1);
        }
    }
    if (texto.empty()) return std::nullopt;
    for (const char c : texto) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto cifra = static_cast<std::uint64_t>(c - '0');
        if (l.magnitud > (std::numeric_limits<std::uint64_t>::max() - cifra) / 10) return std::nullopt;
        l.magnitud = l.magnitud * 10 + cifra;
    }
    return l;
}

}  // namespace

std::optional<std::uint64_t> leer_decimal(std::string_view texto, std::uint64_t minimo, std::uint64_t maximo,
                                          Escritura escritura) {
    const std::optional<Leido> l = leer(texto, escritura == Escritura::como_strtoull);
    if (!l) return std::nullopt;
    const std::uint64_t valor = l->negativo ? 0 - l->magnitud : l->magnitud;
    if (valor < minimo || valor > maximo) return std::nullopt;
    return valor;
}

std::optional<std::int64_t> leer_decimal_con_signo(std::string_view texto, std::int64_t minimo, std::int64_t maximo) {
    const std::optional<Leido> l = leer(texto, true);
    if (!l) return std::nullopt;
    constexpr auto MAXIMO = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (l->magnitud > MAXIMO + (l->negativo ? 1 : 0)) return std::nullopt;
    // -2^63 no cabe como positivo: se niega ya en sin signo y se convierte (módulo 2^64, C++20).
    const auto valor = static_cast<std::int64_t>(l->negativo ? 0 - l->magnitud : l->magnitud);
    if (valor < minimo || valor > maximo) return std::nullopt;
    return valor;
}

}  // namespace zelvar
