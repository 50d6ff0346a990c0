// Números decimales acotados leídos de un texto de fuera (línea de órdenes, entorno, direcciones).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvar {

// Qué se admite delante de las cifras.
enum class Escritura {
    cifras,        // solo cifras, al menos una (los ceros delante valen)
    como_strtoull, // además espacios iniciales y un signo; un "-" niega módulo 2^64, como strtoull
};

// El número sin signo que escribe `texto` entero, si está de `minimo` a `maximo`. Nada si no hay
// cifras, si sigue algo tras ellas, si desborda 64 bits o si queda fuera de los límites.
std::optional<std::uint64_t> leer_decimal(std::string_view texto, std::uint64_t minimo, std::uint64_t maximo,
                                          Escritura escritura = Escritura::cifras);

// El número con signo que escribe `texto` entero al modo de strtol (espacios iniciales, un signo
// y cifras), si está de `minimo` a `maximo`. Nada si no hay cifras, si sigue algo tras ellas, si
// no cabe en 64 bits con signo o si queda fuera de los límites.
std::optional<std::int64_t> leer_decimal_con_signo(std::string_view texto, std::int64_t minimo, std::int64_t maximo);

}  // namespace zelvar
