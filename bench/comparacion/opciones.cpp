/*
 * Parses "--name value" pairs into a name-to-text map and reads them back as text, unsigned
 * integers or comma lists; any missing or malformed input is reported as std::invalid_argument
 * naming the option.
 */
#include "comparacion/opciones.hpp"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace zelvar::comparacion {
namespace {

std::uint64_t leer_entero(std::string_view texto, const std::string& nombre) {
    std::uint64_t n = 0;
    const auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
    // from_chars accepts a leading prefix, so the end check rejects text such as "12x"; empty text
    // is rejected too, and values above 2^64-1 set an error code.
    if (texto.empty() || ec != std::errc{} || fin != texto.data() + texto.size()) {
        throw std::invalid_argument("--" + nombre + " necesita un entero: " + std::string(texto));
    }
    return n;
}

}  // namespace

Opciones::Opciones(int argc, const char* const* argv, int desde) {
    // Steps by two because argv[i] is the name and argv[i+1] its value; a repeated name keeps its
    // last value.
    for (int i = desde; i < argc; i += 2) {
        const std::string_view a = argv[i];
        if (a.size() < 3 || a.substr(0, 2) != "--") throw std::invalid_argument("no es una opción: " + std::string(a));
        if (i + 1 >= argc) throw std::invalid_argument("falta el valor de " + std::string(a));
        valores_[std::string(a.substr(2))] = argv[i + 1];
    }
}

std::string Opciones::texto(const std::string& nombre) const {
    const auto v = valores_.find(nombre);
    if (v == valores_.end()) throw std::invalid_argument("falta --" + nombre);
    return v->second;
}

std::string Opciones::texto(const std::string& nombre, const std::string& por_defecto) const {
    const auto v = valores_.find(nombre);
    return v == valores_.end() ? por_defecto : v->second;
}

std::uint64_t Opciones::entero(const std::string& nombre, const std::string& por_defecto) const {
    // An empty por_defecto marks the option as required.
    return leer_entero(por_defecto.empty() ? texto(nombre) : texto(nombre, por_defecto), nombre);
}

std::vector<int> Opciones::lista(const std::string& nombre, const std::string& por_defecto) const {
    const std::string todo = texto(nombre, por_defecto);
    std::vector<int> numeros;
    std::size_t inicio = 0;
    // Uses <= so the piece after the last comma is read too; "1,2,4" yields pieces at 0, 2 and 4,
    // while a trailing or doubled comma yields an empty piece that leer_entero rejects.
    while (inicio <= todo.size()) {
        const std::size_t coma = std::min(todo.find(',', inicio), todo.size());
        const std::uint64_t n = leer_entero(std::string_view(todo).substr(inicio, coma - inicio), nombre);
        if (n == 0 || n > 64) throw std::invalid_argument("--" + nombre + ": cada número va de 1 a 64");
        numeros.push_back(static_cast<int>(n));
        inicio = coma + 1;
    }
    return numeros;
}

}  // namespace zelvar::comparacion
