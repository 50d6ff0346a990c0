/*
 * `formatear_lista` walks the template one character at a time, copying literal text, collapsing
 * doubled braces and turning each `{…}` marker into the next argument. `normalizar` strips a
 * leading colon and maps `>`/`<` alignment to printf's default and `-` flag. `rendir` then builds
 * a printf format for the argument's class, and `limpiar` keeps only flags, width and precision.
 * Text is measured first and rendered into a string of exact size; numbers go into a fixed
 * 128-byte area.
 */
#include "comun/formatear.hpp"

#include <cstdio>

namespace zelvar {
namespace {

// Deja solo banderas, anchura y precisión: nada que printf pueda leer como otra conversión
// u otro argumento ("*", "%", letras), de modo que una plantilla mal escrita no rompa nada.
std::string limpiar(std::string_view espec) {
    std::string limpia;
    for (char c : espec) {
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == ' ' || c == '#' || c == '.') {
            limpia.push_back(c);
        }
    }
    return limpia;
}

std::string normalizar(std::string_view espec) {
    if (!espec.empty() && espec.front() == ':') espec.remove_prefix(1);
    // ">8" becomes "8", since printf right-aligns by default; "<8" becomes "-8", which
    // left-aligns.
    if (!espec.empty() && espec.front() == '>') return std::string(espec.substr(1));
    if (!espec.empty() && espec.front() == '<') return "-" + std::string(espec.substr(1));
    return std::string(espec);
}

void rendir_texto(std::string& salida, const std::string& espec, std::string_view texto) {
    const std::string limpia = limpiar(espec);
    if (limpia.empty()) {
        salida.append(texto);
        return;
    }
    // For "<8" the format is "%-8s".
    const std::string formato = "%" + limpia + "s";
    // A string_view need not end in a zero byte, but %s reads up to one, so the text is copied
    // into a std::string.
    const std::string copia(texto);
    // The first call only measures, so any width fits. A negative result means snprintf failed,
    // and the text is appended without padding.
    const int largo = std::snprintf(nullptr, 0, formato.c_str(), copia.c_str());
    if (largo < 0) {
        salida.append(texto);
        return;
    }
    // The extra byte holds the terminating zero that snprintf writes; the resize below drops it.
    std::string rendido(static_cast<std::size_t>(largo) + 1, '\0');
    std::snprintf(rendido.data(), rendido.size(), formato.c_str(), copia.c_str());
    rendido.resize(static_cast<std::size_t>(largo));
    salida += rendido;
}

std::string formato_entero(const std::string& espec, bool con_signo) {
    const char ultima = espec.empty() ? '\0' : espec.back();
    if (ultima == 'x' || ultima == 'X') {
        // The x/X letter is kept after cleaning and the ll length is added for the 64-bit value:
        // "08x" gives "%08llx".
        return "%" + limpiar(espec.substr(0, espec.size() - 1)) + "ll" + ultima;
    }
    std::string_view cuerpo = espec;
    // A trailing d, i or u is dropped. The conversion comes from the argument's class, not from
    // the letter, so "{u}" on a signed value still prints with lld.
    if (ultima == 'd' || ultima == 'i' || ultima == 'u') cuerpo.remove_suffix(1);
    return "%" + limpiar(cuerpo) + (con_signo ? "lld" : "llu");
}

std::string formato_real(const std::string& espec) {
    const char ultima = espec.empty() ? '\0' : espec.back();
    if (ultima == 'e' || ultima == 'f' || ultima == 'g') {
        return "%" + limpiar(espec.substr(0, espec.size() - 1)) + ultima;
    }
    return "%" + limpiar(espec) + "g";
}

void rendir(std::string& salida, const std::string& espec, const Argumento& a) {
    char area[128];
    switch (a.clase) {
        case Argumento::Clase::texto:
            rendir_texto(salida, espec, a.texto);
            return;
        case Argumento::Clase::sin_signo:
            std::snprintf(area, sizeof area, formato_entero(espec, false).c_str(),
                          static_cast<unsigned long long>(a.sin_signo));
            break;
        case Argumento::Clase::con_signo:
            std::snprintf(area, sizeof area, formato_entero(espec, true).c_str(),
                          static_cast<long long>(a.con_signo));
            break;
        case Argumento::Clase::real:
            std::snprintf(area, sizeof area, formato_real(espec).c_str(), a.real);
            break;
    }
    salida += area;
}

}  // namespace

std::string formatear_lista(std::string_view plantilla, std::initializer_list<Argumento> argumentos) {
    std::string salida;
    salida.reserve(plantilla.size() + 16 * argumentos.size());
    auto siguiente = argumentos.begin();
    std::size_t i = 0;
    while (i < plantilla.size()) {
        const char c = plantilla[i];
        // "{{" or "}}" gives a single brace; a lone "}" is not doubled and is copied below as
        // literal text.
        if ((c == '{' || c == '}') && i + 1 < plantilla.size() && plantilla[i + 1] == c) {
            salida.push_back(c);
            i += 2;
            continue;
        }
        if (c != '{') {
            salida.push_back(c);
            ++i;
            continue;
        }
        const std::size_t cierre = plantilla.find('}', i + 1);
        // A "{" with no closing brace takes the rest of the template as its marker.
        const std::size_t fin = cierre == std::string_view::npos ? plantilla.size() : cierre + 1;
        // When no arguments are left, the whole marker, e.g. "{:5}", is copied as written.
        if (siguiente == argumentos.end()) {
            salida.append(plantilla.substr(i, fin - i));
        } else {
            const std::size_t fin_espec = cierre == std::string_view::npos ? plantilla.size() : cierre;
            rendir(salida, normalizar(plantilla.substr(i + 1, fin_espec - i - 1)), *siguiente++);
        }
        i = fin;
    }
    return salida;
}

}  // namespace zelvar
