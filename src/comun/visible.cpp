#include "comun/visible.hpp"

#include <cstdint>

namespace zelvar {
namespace {

constexpr char CIFRAS[] = "0123456789abcdef";

// Largo de la secuencia UTF-8 válida que empieza en `i` (sin sobrelargas, sustitutos ni más
// allá de U+10FFFF), o 0 si ahí no empieza ninguna.
std::size_t largo_utf8(std::string_view t, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(t[i + k]); };
    const auto cont = [&](std::size_t k) { return i + k < t.size() && (b(k) & 0xC0) == 0x80; };
    const std::uint8_t c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // sobrelarga
        if (c == 0xED && b(1) >= 0xA0) return 0;  // sustituto
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;  // sobrelarga
        if (c == 0xF4 && b(1) >= 0x90) return 0;  // más allá de U+10FFFF
        return 4;
    }
    return 0;
}

void hexadecimal(std::string& salida, const char* prefijo, std::uint8_t byte) {
    salida += prefijo;
    salida.push_back(CIFRAS[byte >> 4]);
    salida.push_back(CIFRAS[byte & 0x0F]);
}

// Escribe el byte de control `c` de forma visible.
void control(std::string& salida, std::uint8_t c) {
    switch (c) {
        case '\n': salida += "\\n"; return;
        case '\r': salida += "\\r"; return;
        case '\t': salida += "\\t"; return;
        default: hexadecimal(salida, "\\x", c);
    }
}

bool es_control(std::uint8_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string visible(std::string_view texto) {
    std::string salida;
    salida.reserve(texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        const auto c = static_cast<std::uint8_t>(texto[i]);
        const std::size_t n = largo_utf8(texto, i);
        if (n == 0) {
            hexadecimal(salida, "\\x", c);
            ++i;
        } else if (n == 1 && es_control(c)) {
            control(salida, c);
            ++i;
        } else if (n == 2 && c == 0xC2 && static_cast<std::uint8_t>(texto[i + 1]) < 0xA0) {
            hexadecimal(salida, "\\u00", static_cast<std::uint8_t>(texto[i + 1]));  // control C1
            i += 2;
        } else {
            salida.append(texto.substr(i, n));
            i += n;
        }
    }
    return salida;
}

}  // namespace zelvar
