/*
 * Parses header JSON with a recursive-descent Lector that walks the text once, keeping a byte
 * position and a nesting counter, and builds ValorJson trees whose arrays and objects own their
 * children. Any error throws from deep inside the descent, so the partial tree is discarded. Each
 * value is chosen by its first non-blank byte. Numbers are built digit by digit with an overflow
 * test, and strings are copied in runs between backslashes. escribir_json walks the tree back into
 * compact text and writes strings without escaping them.
 */
#include "tabla/json.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace zelvar {
namespace {

// Counts values with the root included: the root is depth 1, so 65 opening brackets in a row fail
// on the 65th.
constexpr std::int32_t ANIDAMIENTO_MAXIMO = 64;
// Bytes que se copian como mucho para convertir un número.
constexpr std::size_t MAX_BYTES_NUMERO = 32;

// Los seis blancos de la localización C.
bool es_blanco(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool es_cifra(char c) { return c >= '0' && c <= '9'; }

// Estado de una lectura: el texto, la posición y la profundidad de anidamiento.
class Lector {
public:
    Lector(std::string_view texto, EscapesJson escapes) : texto_(texto), escapes_(escapes) {}

    ValorJson leer_todo() {
        ValorJson raiz = leer_valor();
        saltar_blancos();
        if (pos_ < texto_.size()) fallar("datos detrás del JSON", pos_);
        return raiz;
    }

private:
    [[noreturn]] static void fallar(const char* razon, std::uint64_t posicion) {
        throw std::runtime_error(std::string("JSON: ") + razon + " en la posición " +
                                 std::to_string(posicion));
    }

    void saltar_blancos() {
        while (pos_ < texto_.size() && es_blanco(texto_[pos_])) ++pos_;
    }

    // Salta blancos y devuelve el byte al que llega; al final del texto falla.
    char siguiente() {
        saltar_blancos();
        if (pos_ >= texto_.size()) fallar("fin inesperado", texto_.size());
        return texto_[pos_];
    }

    ValorJson leer_valor() {
        // The depth is lowered again only on a normal return; after a throw the Lector is
        // abandoned, so the count never needs restoring.
        if (++profundidad_ > ANIDAMIENTO_MAXIMO) fallar("anidamiento excesivo", pos_);
        const char c = siguiente();
        ValorJson valor;
        if (c == '{') {
            valor.valor = leer_objeto();
        } else if (c == '[') {
            valor.valor = leer_arreglo();
        } else if (c == '"') {
            valor.valor = leer_cadena();
        } else if (c == '-' || es_cifra(c)) {
            valor.valor = leer_numero();
        } else {
            // Any other first byte, such as t, f or a dot, ends up here and fails unless the next
            // four bytes spell null.
            leer_null();
        }
        --profundidad_;
        return valor;
    }

    void leer_null() {
        if (texto_.substr(pos_, 4) != "null") fallar("valor no admitido", pos_);
        pos_ += 4;
    }

    // Entero con signo de 64 bits al modo de strtoll en base 10, sobre los 32 primeros bytes.
    std::int64_t leer_numero() {
        // A view of at most 32 bytes, fewer near the end of the text; copia[0] exists because
        // siguiente has just seen a byte at this position.
        const std::string_view copia = texto_.substr(pos_, MAX_BYTES_NUMERO);
        const bool negativo = copia[0] == '-';
        // The limit is one larger for negatives so the minimum fits: -9223372036854775808 gives
        // magnitude 2^63, and ~m+1 keeps the same bits, which is INT64_MIN.
        const std::uint64_t limite =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negativo ? 1 : 0);
        std::size_t i = negativo ? 1 : 0;
        const std::size_t primera_cifra = i;
        std::uint64_t magnitud = 0;
        bool desbordado = false;
        for (; i < copia.size() && es_cifra(copia[i]); ++i) {
            const auto cifra = static_cast<std::uint64_t>(copia[i] - '0');
            // Tests magnitud*10+cifra > limite without overflowing. For a positive
            // 9223372036854775808 the last step has magnitud 922337203685477580 against
            // (limite-8)/10 = 922337203685477579, so it is flagged; 9223372036854775807 compares
            // equal and passes.
            if (magnitud > (limite - cifra) / 10) desbordado = true;
            magnitud = magnitud * 10 + cifra;
        }
        // A lone minus sign fails here. Leading zeros such as 007 are read as 7, and a following
        // dot or exponent is left for the caller to reject.
        if (i == primera_cifra || desbordado) fallar("número no válido", pos_);
        pos_ += i;
        return static_cast<std::int64_t>(negativo ? ~magnitud + 1 : magnitud);
    }

    // Cadena entre comillas; el byte que sigue a una barra invertida se toma tal cual, y la barra
    // se quita o se conserva según escapes_.
    std::string leer_cadena() {
        ++pos_;
        std::string cadena;
        for (;;) {
            const char* resto = texto_.data() + pos_;
            const std::size_t queda = texto_.size() - pos_;
            // The next quote bounds the backslash search. With no quote left, the whole rest is
            // searched, and reaching the end then fails as an unexpected end.
            const void* comilla = std::memchr(resto, '"', queda);
            const std::size_t hasta_comilla =
                comilla ? static_cast<std::size_t>(static_cast<const char*>(comilla) - resto) : queda;
            const void* barra = std::memchr(resto, '\\', hasta_comilla);
            const std::size_t tramo =
                barra ? static_cast<std::size_t>(static_cast<const char*>(barra) - resto) : hasta_comilla;
            // Bytes between escapes are appended unchanged, including control bytes and raw
            // newlines.
            cadena.append(resto, tramo);
            pos_ += tramo;
            if (pos_ >= texto_.size()) fallar("fin inesperado", texto_.size());
            if (texto_[pos_] == '"') {
                ++pos_;
                return cadena;
            }
            if (pos_ + 1 >= texto_.size()) fallar("escape", texto_.size());
            // For the quoted text a\"b, quitar gives a"b and conservar keeps a\"b. Because the
            // escaped quote is consumed here, the next memchr does not stop on it.
            if (escapes_ == EscapesJson::conservar) cadena.push_back('\\');
            cadena.push_back(texto_[pos_ + 1]);
            pos_ += 2;
        }
    }

    ArregloJson leer_arreglo() {
        ++pos_;
        ArregloJson arreglo;
        // siguiente skips blanks before the first element, so [ ] is an empty array.
        if (siguiente() == ']') {
            ++pos_;
            return arreglo;
        }
        arreglo.reserve(2);  // lo habitual en una cabecera: forma y data_offsets de dos enteros
        for (;;) {
            // A trailing comma, as in [1,], reaches leer_valor with ']' and fails as an
            // unsupported value.
            arreglo.push_back(leer_valor());
            const char c = siguiente();
            if (c == ']') break;
            if (c != ',') fallar("carácter inesperado", pos_);
            ++pos_;
        }
        ++pos_;
        return arreglo;
    }

    ObjetoJson leer_objeto() {
        ++pos_;
        ObjetoJson objeto;
        if (siguiente() == '}') {
            ++pos_;
            return objeto;
        }
        for (;;) {
            // Keys must be strings and are read with the same escape mode as values.
            if (siguiente() != '"') fallar("carácter inesperado", pos_);
            std::string clave = leer_cadena();
            if (siguiente() != ':') fallar("carácter inesperado", pos_);
            ++pos_;
            ValorJson valor = leer_valor();
            // Con una clave repetida se queda la primera aparición.
            objeto.try_emplace(objeto.end(), std::move(clave), std::move(valor));
            const char c = siguiente();
            if (c == '}') break;
            if (c != ',') fallar("carácter inesperado", pos_);
            ++pos_;
        }
        ++pos_;
        return objeto;
    }

    std::string_view texto_;
    EscapesJson escapes_;
    std::uint64_t pos_ = 0;
    std::int32_t profundidad_ = 0;
};

}  // namespace

// Each call uses a fresh Lector, so the position and depth start at zero.
ValorJson leer_json(std::string_view texto, EscapesJson escapes) { return Lector(texto, escapes).leer_todo(); }

namespace {

// Objects come out in map key order, not source order. Strings are written raw, so a tree read
// with quitar may not read back to the same value.
void escribir_en(std::string& salida, const ValorJson& v) {
    if (std::holds_alternative<std::monostate>(v.valor)) {
        salida += "null";
    } else if (const auto* n = std::get_if<std::int64_t>(&v.valor)) {
        salida += std::to_string(*n);
    } else if (const auto* texto = std::get_if<std::string>(&v.valor)) {
        salida += '"';
        salida += *texto;
        salida += '"';
    } else if (const auto* arreglo = std::get_if<ArregloJson>(&v.valor)) {
        salida += '[';
        for (std::size_t i = 0; i < arreglo->size(); ++i) {
            if (i > 0) salida += ',';
            escribir_en(salida, (*arreglo)[i]);
        }
        salida += ']';
    } else {
        salida += '{';
        bool primero = true;
        // This branch is only reached for the object alternative, because the other four were
        // tested above.
        for (const auto& [clave, valor] : std::get<ObjetoJson>(v.valor)) {
            if (!primero) salida += ',';
            primero = false;
            salida += '"';
            salida += clave;
            salida += "\":";
            escribir_en(salida, valor);
        }
        salida += '}';
    }
}

}  // namespace

std::string escribir_json(const ValorJson& v) {
    std::string salida;
    escribir_en(salida, v);
    return salida;
}

}  // namespace zelvar
