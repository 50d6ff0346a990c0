/*
 * Computes a table's seal, the SHA-256 of its data region, and stores it in the header's
 * __metadata__. sellar_tabla reads and validates the table, then writes a temporary file with the
 * length prefix and a header sealed with an all-zero placeholder. It streams the data once through
 * resumir, which hashes each block and also copies it into the temporary file. The final header
 * has the same length, because every seal has the same length, and it is written over the
 * placeholder at offset 8 before the temporary file is finished.
 */
#include "tabla/sello.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "comun/bytes.hpp"
#include "comun/entero.hpp"
#include "comun/errores.hpp"
#include "comun/formatear.hpp"
#include "tabla/fichero_tabla.hpp"
#include "tabla/fichero_temporal.hpp"
#include "tabla/json.hpp"
#include "tabla/sha256.hpp"

namespace zelvar {
namespace {

// A 4 MiB read buffer, so the data region is hashed in bounded memory whatever its size.
constexpr std::size_t TAM_BLOQUE = 4u << 20;
constexpr std::uint64_t MAX_CABECERA = 67'108'864;
constexpr std::string_view PREFIJO_SELLO = "sha256:";
constexpr std::string_view CLAVE_METADATOS = "__metadata__";

[[noreturn]] void fallar(const std::string& mensaje) { throw std::runtime_error(mensaje); }

// Lee exactamente `n` bytes en `posicion`; lanza si llegan menos.
void leer_bloque(int fd, std::uint8_t* destino, std::size_t n, std::uint64_t posicion, const std::string& ruta) {
    // Movido reports whether all n bytes arrived; a short read with a zero error code means the
    // file ended early.
    const Movido m = leer_entero_en(fd, destino, n, posicion);
    if (m.entero) return;
    if (m.error != 0) fallar("no se puede leer " + ruta + ": " + texto_de_error(m.error));
    fallar("no se puede leer " + ruta + ": se acabó antes de tiempo");
}

EstadoFichero estado_o_fallo(int fd, const std::string& ruta) {
    const std::optional<EstadoFichero> e = estado_de(fd);
    if (!e) fallar("no se puede leer el tamaño de " + ruta);
    return *e;
}

// Recorre en bloques la región de datos, de `inicio` al final que da `referencia`, resumiéndola;
// `copia` (si la hay) recibe cada bloque. Comprueba al final que el fichero no cambió.
std::string resumir(int fd, std::uint64_t inicio, const EstadoFichero& referencia, const std::string& ruta,
                    const AvisoProgreso& progreso, const std::function<void(const std::uint8_t*, std::size_t)>& copia) {
    // The end comes from the state taken before reading. Bytes appended later are not hashed; the
    // final state comparison reports the change instead.
    const auto fin = static_cast<std::uint64_t>(std::max<std::int64_t>(referencia.tamano, 0));
    // A data start past the end gives zero bytes, which hashes as the empty message.
    const std::uint64_t total = fin > inicio ? fin - inicio : 0;
    // Allocates at most one block and at least one byte: 100 bytes of data allocate 100, while 10
    // MiB allocate 4 MiB and are read in three passes.
    std::vector<std::uint8_t> bloque(static_cast<std::size_t>(std::min<std::uint64_t>(TAM_BLOQUE, std::max<std::uint64_t>(total, 1))));
    Sha256 resumen;
    if (progreso) progreso(0, total);
    for (std::uint64_t hecho = 0; hecho < total;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bloque.size(), total - hecho));
        leer_bloque(fd, bloque.data(), n, inicio + hecho, ruta);
        resumen.anadir(bloque.data(), n);
        if (copia) copia(bloque.data(), n);
        hecho += n;
        if (progreso) progreso(hecho, total);
    }
    // Checked after the last read, so a change during reading is caught even when every block read
    // succeeded.
    if (estado_de(fd) != referencia) fallar(ruta + " cambió mientras se leía");
    return std::string(PREFIJO_SELLO) + hexadecimal(resumen.terminar());
}

}  // namespace

std::string aviso_sin_sello(const std::string& ruta) {
    return formatear("AVISO: {} no tiene sello: otra tabla de la misma forma tendría su misma huella y podría "
                     "confundirse con ella; séllala con \"zelvar sellar {}\"",
                     ruta, ruta);
}

// Uses the current file state as the reference and passes no copy callback, so nothing is written.
std::string sello_de_datos(int fd, const Tabla& t, const std::string& ruta, const AvisoProgreso& progreso) {
    return resumir(fd, t.inicio_datos, estado_o_fallo(fd, ruta), ruta, progreso, {});
}

std::string cabecera_con_sello(const std::string& cabecera, const std::string& sello) {
    // Las cadenas de la cabecera se conservan byte a byte, escapes incluidos.
    ValorJson raiz = leer_json(cabecera, EscapesJson::conservar);
    auto* miembros = std::get_if<ObjetoJson>(&raiz.valor);
    if (miembros == nullptr) fallar("la cabecera no es un objeto JSON");
    // operator[] inserts a null __metadata__ when it is absent. The next line turns null, whether
    // inserted or read, into an empty object.
    ValorJson& metadatos = (*miembros)[std::string(CLAVE_METADATOS)];
    if (std::holds_alternative<std::monostate>(metadatos.valor)) metadatos.valor = ObjetoJson{};
    auto* claves = std::get_if<ObjetoJson>(&metadatos.valor);
    if (claves == nullptr) fallar("el __metadata__ de la cabecera no es un objeto");
    (*claves)[CLAVE_SELLO] = ValorJson{sello};
    std::string texto = escribir_json(raiz);
    // Pads with spaces to a multiple of 8: a 123-byte JSON gets 5 spaces to reach 128, and a
    // 128-byte one gets none.
    texto.append((8 - texto.size() % 8) % 8, ' ');
    if (texto.size() > MAX_CABECERA) fallar("cabecera demasiado grande (más de 64 MiB)");
    return texto;
}

ResultadoSellado sellar_tabla(const std::string& ruta, const AvisoProgreso& progreso) {
    const Descriptor fd = abrir_fichero_tabla(ruta);
    const EstadoFichero referencia = estado_o_fallo(fd.get(), ruta);
    const Tabla t = leer_tabla_de(fd.get(), ruta);
    struct stat st {};
    // The mode is taken from the same descriptor so the new file can be given it.
    if (::fstat(fd.get(), &st) != 0) fallar("no se puede leer el tamaño de " + ruta);

    // El sello tiene siempre el mismo largo: la cabecera se escribe primero con uno de ceros y se
    // corrige al final, así que los datos se leen una sola vez.
    const std::string provisional = cabecera_con_sello(t.cabecera, std::string(PREFIJO_SELLO) + std::string(64, '0'));
    FicheroTemporal nuevo(ruta);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    if (::fchmod(nuevo.fd(), st.st_mode & 07777) != 0) nuevo.fallar_del_sistema("no se puede dar su modo a ", errno);
    std::uint8_t prefijo[8];
    // The header length in little-endian, the same prefix that leer_cabecera reads at offset 0.
    escribir_le<std::uint64_t>(prefijo, provisional.size());
    nuevo.escribir(prefijo, sizeof prefijo);
    nuevo.escribir(provisional.data(), provisional.size());
    ResultadoSellado r;
    // Each block is written to the temporary file right after it is hashed, so the data is read
    // only once.
    r.sello = resumir(fd.get(), t.inicio_datos, referencia, ruta, progreso,
                      [&](const std::uint8_t* b, std::size_t n) { nuevo.escribir(b, n); });
    const std::string cabecera = cabecera_con_sello(t.cabecera, r.sello);
    // Both headers come from the same t.cabecera with seals of equal length; the in-place
    // overwrite below relies on that equality.
    if (cabecera.size() != provisional.size()) fallar("el sello cambió el largo de la cabecera");
    // The fingerprints before and after let the caller report that the table's identity changed.
    r.huella_antes = huella_de(t.cabecera);
    r.huella_despues = huella_de(cabecera);
    if (cabecera == t.cabecera) return r;  // ya sellada así: el temporal se borra
    // Overwrites only the header bytes after the 8-byte prefix; the copied data stays where it is.
    if (::pwrite(nuevo.fd(), cabecera.data(), cabecera.size(), sizeof prefijo) != static_cast<ssize_t>(cabecera.size())) {
        nuevo.fallar_del_sistema("no se puede escribir ", errno);
    }
    nuevo.terminar();
    r.reescrita = true;
    return r;
}

}  // namespace zelvar
