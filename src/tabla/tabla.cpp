/*
 * Reads and validates a table file laid out as safetensors: an 8-byte little-endian header length,
 * a JSON header, then the data region. leer_tabla_de parses the header and passes each member
 * through revisar_tensor. That step collects F8_E4M3 shards, recognised by indice_de_trozo, and
 * the single BF16 weight_scale into a Recogida. It then reads the two scale bytes and lets
 * colocar_trozos order the shards and count the rows. desplazamiento_de_fila maps a row number to
 * a byte offset using that layout, and huella_de fingerprints the header text.
 */
#include "tabla/tabla.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>
#include <variant>

#include "comun/bytes.hpp"
#include "comun/entero.hpp"
#include "comun/descriptor.hpp"
#include "comun/errores.hpp"
#include "comun/visible.hpp"
#include "tabla/fichero_tabla.hpp"
#include "tabla/json.hpp"

namespace zelvar {
namespace {

constexpr std::uint64_t MAX_CABECERA = 67'108'864;  // 64 MiB
// Width bound in bytes, well within the uint32_t field where the width is stored.
constexpr std::int64_t MAX_ANCHO = 1'048'576;
constexpr std::string_view CLAVE_METADATOS = "__metadata__";

// Los mensajes llevan nombres de la cabecera y rutas: sus bytes de control salen visibles.
[[noreturn]] void fallar(const std::string& mensaje) { throw std::runtime_error(visible(mensaje)); }

// Lee hasta `n` bytes en `posicion`; devuelve cuántos llegaron (menos al final del fichero
// o ante un error de lectura).
std::size_t leer_en(int fd, void* destino, std::size_t n, std::uint64_t posicion) {
    // Short reads and errors look the same here; callers compare the count with what they asked
    // for.
    return leer_entero_en(fd, destino, n, posicion).hecho;
}

// Lo que se va reuniendo al recorrer los tensores de la cabecera.
struct Recogida {
    // Shards in header order until colocar_trozos sorts them.
    std::vector<Trozo> trozos;
    // Zero means no shard has been seen yet.
    std::uint32_t ancho = 0;
    // Absolute file offset of the scale's two bytes.
    std::optional<std::uint64_t> posicion_escala;
};

// Datos comunes a la revisión de cada tensor.
struct Contexto {
    std::uint64_t inicio_datos = 0;
    // Length of the data region, zero if the file ends before it.
    std::uint64_t tam_datos = 0;
};

struct Rango {
    std::int64_t inicio = 0;
    std::int64_t fin = 0;
};

// std::get throws bad_variant_access for a non-integer, and at() throws out_of_range for a missing
// key; revisar_tensor_con_nombre turns both into a tensor message.
std::int64_t entero(const ValorJson& v) { return std::get<std::int64_t>(v.valor); }

const ArregloJson& arreglo(const ObjetoJson& o, const std::string& clave) {
    return std::get<ArregloJson>(o.at(clave).valor);
}

const std::string& cadena(const ObjetoJson& o, const std::string& clave) {
    return std::get<std::string>(o.at(clave).valor);
}

Rango leer_rango(const std::string& nombre, const ArregloJson& offsets, const Contexto& ctx) {
    // Offsets are relative to the data region, so [0, 2] names its first two bytes; the end may
    // not pass the region's length.
    if (offsets.size() != 2) fallar("data_offsets no válidos: " + nombre);
    const Rango r{entero(offsets[0]), entero(offsets[1])};
    if (r.inicio < 0 || r.fin < r.inicio) fallar("data_offsets no válidos: " + nombre);
    if (static_cast<std::uint64_t>(r.fin) > ctx.tam_datos) {
        fallar("datos fuera del fichero (¿truncado?): " + nombre);
    }
    return r;
}

void anotar_trozo(const std::string& nombre, std::int32_t indice, const ObjetoJson& tensor,
                  const ArregloJson& forma, const Rango& r, const Contexto& ctx, Recogida& recogida) {
    if (cadena(tensor, "dtype") != "F8_E4M3" || forma.size() != 2) {
        fallar("trozo con formato inesperado: " + nombre);
    }
    const std::int64_t filas = entero(forma[0]);
    const std::int64_t ancho = entero(forma[1]);
    if (filas <= 0 || ancho < 1 || ancho > MAX_ANCHO) fallar("forma no válida: " + nombre);
    // All shards share one width, set by the first shard seen.
    if (recogida.ancho != 0 && recogida.ancho != static_cast<std::uint32_t>(ancho)) {
        fallar("trozos con anchos distintos");
    }
    recogida.ancho = static_cast<std::uint32_t>(ancho);
    const auto filas_u = static_cast<std::uint64_t>(filas);
    const auto ancho_u = static_cast<std::uint64_t>(ancho);
    // The division guards the multiplication. The rows times the width must equal the byte span
    // exactly: 1000 rows of width 4096 need offsets 4096000 apart.
    if (filas_u > std::numeric_limits<std::uint64_t>::max() / ancho_u ||
        filas_u * ancho_u != static_cast<std::uint64_t>(r.fin - r.inicio)) {
        fallar("tamaño de trozo incoherente: " + nombre);
    }
    recogida.trozos.push_back(
        Trozo{indice, filas, ctx.inicio_datos + static_cast<std::uint64_t>(r.inicio)});
}

bool es_nombre_de_escala(const std::string& nombre) {
    return nombre.size() >= 12 && std::string_view(nombre).ends_with("weight_scale");
}

void anotar_escala(const std::string& nombre, const ObjetoJson& tensor, const Rango& r,
                   const Contexto& ctx, Recogida& recogida) {
    if (cadena(tensor, "dtype") != "BF16" || r.fin - r.inicio != 2) {
        fallar("escala no válida (un solo BF16): " + nombre);
    }
    // A second scale fails even if its own entry is valid.
    if (recogida.posicion_escala) fallar("más de una escala (weight_scale): " + nombre);
    recogida.posicion_escala = ctx.inicio_datos + static_cast<std::uint64_t>(r.inicio);
}

void revisar_tensor(const std::string& nombre, const ValorJson& valor, const Contexto& ctx,
                    Recogida& recogida) {
    const auto& tensor = std::get<ObjetoJson>(valor.valor);
    // data_offsets and shape are required for every member other than __metadata__, including
    // members that are neither shard nor scale.
    const ArregloJson& offsets = arreglo(tensor, "data_offsets");
    const ArregloJson& forma = arreglo(tensor, "shape");
    const std::int32_t indice = indice_de_trozo(nombre);
    const Rango r = leer_rango(nombre, offsets, ctx);
    if (indice >= 0) {
        anotar_trozo(nombre, indice, tensor, forma, r, ctx, recogida);
    } else if (es_nombre_de_escala(nombre)) {
        anotar_escala(nombre, tensor, r, ctx, recogida);
    }
}

// Revisa un tensor traduciendo un miembro ausente o de otra clase al mensaje del tensor.
void revisar_tensor_con_nombre(const std::string& nombre, const ValorJson& valor,
                               const Contexto& ctx, Recogida& recogida) {
    try {
        revisar_tensor(nombre, valor, ctx, recogida);
    } catch (const std::out_of_range& e) {
        fallar("tensor " + nombre + " mal descrito en la cabecera (" + e.what() + ")");
    } catch (const std::bad_variant_access&) {
        fallar("tensor " + nombre + " mal descrito en la cabecera");
    }
}

// Toma de "__metadata__" las claves de zelvar que sean cadenas; lo demás no se mira (un
// "__metadata__" raro no impide cargar la tabla).
void leer_metadatos(const ValorJson& metadatos, Tabla& t) {
    // A non-object __metadata__ is ignored; an absent or non-string key leaves an empty string.
    const auto* objeto = std::get_if<ObjetoJson>(&metadatos.valor);
    if (objeto == nullptr) return;
    const auto cadena_de = [&](const char* clave) -> std::string {
        const auto it = objeto->find(clave);
        if (it == objeto->end()) return {};
        const auto* texto = std::get_if<std::string>(&it->second.valor);
        return texto != nullptr ? *texto : std::string();
    };
    t.sello = cadena_de(CLAVE_SELLO);
    t.contenido = cadena_de(CLAVE_CONTENIDO);
}

std::string leer_cabecera(int fd) {
    std::uint8_t prefijo[8];
    // Fewer than 8 bytes, a zero length or a length over 64 MiB all fail before anything is
    // allocated.
    if (leer_en(fd, prefijo, sizeof prefijo, 0) != sizeof prefijo) {
        fallar("cabecera safetensors no válida");
    }
    const auto n = leer_le<std::uint64_t>(prefijo);
    if (n == 0 || n > MAX_CABECERA) fallar("cabecera safetensors no válida");
    std::string cabecera(n, '\0');
    if (leer_en(fd, cabecera.data(), n, sizeof prefijo) != n) fallar("cabecera safetensors corta");
    return cabecera;
}

// Ordena los trozos por índice, comprueba que son 0..n-1 con el mismo número de filas
// (el último, como mucho ese) y completa `t`.
void colocar_trozos(Tabla& t, std::vector<Trozo> trozos) {
    // The stable sort keeps duplicate indices next to each other. Indices 0, 0, 1 put an index 0
    // at position 1, which fails as missing shard 1.
    std::stable_sort(trozos.begin(), trozos.end(),
                     [](const Trozo& a, const Trozo& b) { return a.indice < b.indice; });
    // front() has an element because leer_tabla_de fails first when no shard was found.
    t.filas_por_trozo = static_cast<std::uint64_t>(trozos.front().filas);
    const std::size_t n = trozos.size();
    for (std::size_t p = 0; p < n; ++p) {
        const Trozo& trozo = trozos[p];
        if (static_cast<std::size_t>(trozo.indice) != p) fallar("falta el trozo " + std::to_string(p));
        const auto filas = static_cast<std::uint64_t>(trozo.filas);
        if (p + 1 < n && filas != t.filas_por_trozo) fallar("trozo intermedio con otro tamaño");
        // Shards of 1000, 1000 and 400 rows pass and give 2400 rows; 1000, 400, 1000 fails as an
        // intermediate shard of another size.
        if (p + 1 == n && filas > t.filas_por_trozo) fallar("último trozo mayor que los demás");
    }
    // Bounds ancho*n*filas_por_trozo, the byte size of n full shards. ancho is nonzero because a
    // shard set it.
    if (std::numeric_limits<std::uint64_t>::max() / t.ancho / n < t.filas_por_trozo) {
        fallar("tabla demasiado grande");
    }
    t.filas = t.filas_por_trozo * (n - 1) + static_cast<std::uint64_t>(trozos.back().filas);
    t.trozos = std::move(trozos);
}

}  // namespace

Tabla leer_tabla(const std::string& ruta) {
    const Descriptor fd = abrir_fichero_tabla(ruta);
    return leer_tabla_de(fd.get(), ruta);
}

Tabla leer_tabla_de(int fd, const std::string& ruta) {
    struct stat estado {};
    if (::fstat(fd, &estado) != 0) fallar("no se puede leer el tamaño de " + ruta);
    const auto tam_fichero = static_cast<std::uint64_t>(std::max<off_t>(estado.st_size, 0));

    Tabla t;
    t.cabecera = leer_cabecera(fd);
    // The data starts right after the 8-byte prefix and the header.
    t.inicio_datos = t.cabecera.size() + 8;
    const ValorJson raiz = leer_json(t.cabecera);
    const Contexto ctx{t.inicio_datos, tam_fichero > t.inicio_datos ? tam_fichero - t.inicio_datos : 0};
    // Una cabecera que no es un objeto sale con el std::bad_variant_access de std::get.
    const auto& miembros = std::get<ObjetoJson>(raiz.valor);

    Recogida recogida;
    // Members arrive in key byte order, not file order; leer_json has already reduced duplicate
    // keys to their first appearance.
    for (const auto& [nombre, valor] : miembros) {
        if (nombre == CLAVE_METADATOS) {
            leer_metadatos(valor, t);
            continue;
        }
        revisar_tensor_con_nombre(nombre, valor, ctx, recogida);
    }
    if (recogida.trozos.empty() || !recogida.posicion_escala) {
        fallar("el fichero no parece una tabla PLE (faltan trozos o escala)");
    }
    std::uint8_t escala[2];
    // A short read here fails even though leer_rango checked the offsets against the size taken
    // earlier.
    if (leer_en(fd, escala, sizeof escala, *recogida.posicion_escala) != sizeof escala) {
        fallar("no se puede leer la escala");
    }
    t.escala = leer_le<std::uint16_t>(escala);
    t.ancho = recogida.ancho;
    colocar_trozos(t, std::move(recogida.trozos));
    return t;
}

std::uint64_t huella_de(std::string_view cabecera) {
    // FNV-1a over the header bytes: each byte is XORed in and the value multiplied, so a header
    // that changes in any byte, such as its seal, almost surely gets a different fingerprint.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : cabecera) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

std::int32_t indice_de_trozo(std::string_view nombre) {
    constexpr std::string_view FINAL = ".weight";
    constexpr std::string_view MARCA = ".shard_";
    // layer.shard_12.weight gives 12, while shard_.weight, shard_1234567.weight and
    // shard_1a.weight give -1.
    if (!nombre.ends_with(FINAL)) return -1;
    const std::size_t marca = nombre.rfind(MARCA);
    if (marca == std::string_view::npos) return -1;
    const std::size_t desde = marca + MARCA.size();
    const std::size_t hasta = nombre.size() - FINAL.size();
    // Between 1 and 6 digits keeps the value below 1000000, within int32.
    if (desde > hasta || hasta - desde < 1 || hasta - desde > 6) return -1;
    std::int32_t indice = 0;
    for (std::size_t i = desde; i < hasta; ++i) {
        if (nombre[i] < '0' || nombre[i] > '9') return -1;
        indice = indice * 10 + (nombre[i] - '0');
    }
    return indice;
}

std::optional<std::uint64_t> desplazamiento_de_fila(const Tabla& t, std::uint64_t fila) {
    if (t.filas_por_trozo == 0) return std::nullopt;  // tabla sin cargar
    // With 1000 rows per shard, row 2500 gives shard 2, row 500, at trozos[2].desplazamiento +
    // 500*ancho.
    const std::uint64_t k = fila / t.filas_por_trozo;
    const std::uint64_t j = fila % t.filas_por_trozo;
    // Only the shard index is checked against the list of shards.
    if (k >= t.trozos.size()) return std::nullopt;
    return t.trozos[k].desplazamiento + j * t.ancho;
}

}  // namespace zelvar
