// Lector JSON estricto para las cabeceras de los ficheros de tabla: objetos, arreglos,
// cadenas, enteros y null; sin booleanos, sin fracciones y sin traducir escapes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvar {

struct ValorJson;
using ArregloJson = std::vector<ValorJson>;
// Claves en orden de bytes sin signo (así compara std::string); claves únicas.
using ObjetoJson = std::map<std::string, ValorJson>;

// Un valor JSON; el orden de las alternativas es el de su etiqueta:
// 0 null, 1 entero, 2 cadena (los bytes entre comillas, sin traducir escapes; ver EscapesJson),
// 3 arreglo, 4 objeto.
// Pedir con std::get una alternativa que no tiene lanza std::bad_variant_access.
struct ValorJson {
    std::variant<std::monostate, std::int64_t, std::string, ArregloJson, ObjetoJson> valor;
};

// Qué se hace con la barra invertida de una cadena. `quitar`: se quita y el byte siguiente se toma
// tal cual (\" da ", \n da n). `conservar`: quedan los dos bytes, así que la cadena es el texto
// exacto entre comillas; sirve para reescribir una cabecera sin cambiar sus cadenas.
enum class EscapesJson { quitar, conservar };

// Lee el único valor de `texto` (el texto entero, en una pasada hacia delante).
// Falla con std::runtime_error("JSON: <razón> en la posición <n>"), con <n> el índice del byte;
// de un árbol a medio construir no queda nada. El anidamiento se corta a los 64 niveles.
ValorJson leer_json(std::string_view texto, EscapesJson escapes = EscapesJson::quitar);

// Texto JSON compacto de `v` (sin blancos; miembros en el orden del mapa). Las cadenas se
// escriben tal cual entre comillas, así que si `v` se leyó con EscapesJson::conservar,
// leer_json(escribir_json(v), conservar) da `v` y cada cadena queda con los mismos bytes que tenía
// en el texto leído. Quien añade una cadena propia no pone en ella comillas, barras inversas ni
// bytes de control.
std::string escribir_json(const ValorJson& v);

}  // namespace zelvar
