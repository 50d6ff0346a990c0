/*
 * Tests table sealing. A streaming SHA-256 is checked against fixed vectors and against input fed
 * in pieces. sellar_tabla then rewrites a table so its header carries "sha256:" plus the digest of
 * its data section, which makes the header fingerprint from huella_de depend on the data. The
 * Sellado fixture writes tables into a temporary directory with escribir_tabla. Tests patch bytes
 * with escribir_byte and compare fingerprints, file mode, inode and directory contents before and
 * after sealing. sello_de_datos recomputes the digest through an open descriptor, so data altered
 * after sealing no longer matches the stored seal.
 */
#include "tabla/sello.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "comun/bytes.hpp"
#include "comun/descriptor.hpp"
#include "apoyo/directorio_temporal.hpp"
#include "tabla/apoyo_ficheros.hpp"
#include "tabla/escritor.hpp"
#include "tabla/fichero_tabla.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/sha256.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

using prueba::contenido_de;
using prueba::escribir_byte;

// Vectores de FIPS 180-4 (ejemplos del NIST) y el mensaje vacío.
TEST(Sha256, VectoresOficiales) {
    EXPECT_EQ(sha256_de(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_de("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_de("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_de("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
              "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
    EXPECT_EQ(sha256_de(std::string(1'000'000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Feeding the same message in pieces of many sizes must give the one-shot digest. The sizes sit
// around the 64-byte block and the 55/56 padding edge, where a tail leaves or lacks room for the
// 8-byte length.
TEST(Sha256, EnTrozosDaLoMismoQueDeUnaVez) {
    std::string mensaje(1000, '\0');
    // Bytes follow i*7+3, wrapping modulo 256, so a piece added twice or out of order changes the
    // result.
    for (std::size_t i = 0; i < mensaje.size(); ++i) mensaje[i] = static_cast<char>(i * 7 + 3);
    for (const std::size_t trozo : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 999u}) {
        Sha256 s;
        for (std::size_t i = 0; i < mensaje.size(); i += trozo) {
            // The last piece is clipped to what remains. With pieces of 999 the message goes in as
            // 999 bytes and then 1.
            s.anadir(mensaje.data() + i, std::min(trozo, mensaje.size() - i));
        }
        EXPECT_EQ(hexadecimal(s.terminar()), sha256_de(mensaje)) << trozo;
    }
}

// Reads only the header, so data bytes affect this value only once a seal has been written into
// the header.
std::uint64_t huella_de_fichero(const std::string& ruta) { return huella_de(leer_tabla(ruta).cabecera); }

class Sellado : public ::testing::Test {
protected:
    // The shape is the same on every call and only the seed varies. The same seed always
    // reproduces the same file.
    std::string crear(const std::string& nombre, std::uint64_t semilla) {
        const std::string ruta = dir_ / nombre;
        escribir_tabla(ruta, OpcionesTabla{300, 16, 100, semilla, "ple"});
        return ruta;
    }
    DirectorioTemporal dir_;
};

// Unsealed fingerprints still differ between seeds because the seed changes the metadata content.
// The same seed gives the same fingerprint.
TEST_F(Sellado, DosSemillasDanHuellasDistintasSinSellar) {
    const Tabla a = leer_tabla(crear("a", 1));
    const Tabla b = leer_tabla(crear("b", 2));
    EXPECT_NE(huella_de(a.cabecera), huella_de(b.cabecera));
    EXPECT_NE(a.contenido, b.contenido);
    EXPECT_EQ(huella_de(leer_tabla(crear("a2", 1)).cabecera), huella_de(a.cabecera));
}

// Dos tablas de cabecera idéntica y datos distintos (una reentrenada a mano) tienen la misma
// huella; selladas ya no. Sellar tablas de datos iguales da la misma huella.
TEST_F(Sellado, CambiaLaHuellaExactamenteCuandoLosDatosDifieren) {
    const std::string a = crear("a", 1);
    const std::string b = crear("b", 1);
    const std::string c = crear("c", 1);
    const Tabla t = leer_tabla(a);
    escribir_byte(b, t.inicio_datos + 5, 0x11);                          // una fila
    escribir_byte(c, std::filesystem::file_size(c) - 1, 0x22);           // la escala
    // Before sealing, edits to a row or to the scale leave the fingerprint unchanged, since only
    // the header is hashed.
    ASSERT_EQ(huella_de_fichero(a), huella_de_fichero(b));
    ASSERT_EQ(huella_de_fichero(a), huella_de_fichero(c));
    const std::string a2 = dir_ / "a2";
    // a2 is a byte-for-byte copy, so sealing it must produce the same fingerprint as a: the seal
    // depends only on the bytes.
    std::filesystem::copy_file(a, a2);

    // None of the four has a seal yet, so each one must be rewritten.
    for (const std::string& ruta : {a, b, c, a2}) EXPECT_TRUE(sellar_tabla(ruta).reescrita) << ruta;
    EXPECT_NE(huella_de_fichero(a), huella_de_fichero(b));
    EXPECT_NE(huella_de_fichero(a), huella_de_fichero(c));
    EXPECT_NE(huella_de_fichero(b), huella_de_fichero(c));
    EXPECT_EQ(huella_de_fichero(a), huella_de_fichero(a2));
}

TEST_F(Sellado, ConservaDatosYModoYResellarNoToca) {
    const std::string ruta = crear("t", 5);
    // A non-default mode is set first so the test can check that sealing, which replaces the file,
    // carries the permissions over.
    ASSERT_EQ(::chmod(ruta.c_str(), 0640), 0);
    const Tabla antes = leer_tabla(ruta);
    // The data section is kept aside to check both the digest and that sealing leaves those bytes
    // untouched.
    const std::string datos_antes = contenido_de(ruta).substr(antes.inicio_datos);

    const ResultadoSellado r = sellar_tabla(ruta);
    EXPECT_TRUE(r.reescrita);
    // 7 characters of "sha256:" followed by 64 hexadecimal digits.
    EXPECT_EQ(r.sello.size(), 7u + 64u);
    EXPECT_EQ(r.sello.substr(0, 7), "sha256:");
    EXPECT_EQ(r.sello, "sha256:" + sha256_de(datos_antes));
    const Tabla despues = leer_tabla(ruta);
    EXPECT_EQ(despues.sello, r.sello);
    EXPECT_EQ(despues.contenido, antes.contenido);  // el resto del __metadata__ se conserva
    EXPECT_EQ(huella_de(despues.cabecera), r.huella_despues);
    // The rewritten header keeps its length a multiple of 8, the same padding rule applied by hand
    // further down.
    EXPECT_EQ(despues.cabecera.size() % 8, 0u);
    EXPECT_EQ(contenido_de(ruta).substr(despues.inicio_datos), datos_antes);
    EXPECT_EQ(despues.filas, antes.filas);
    EXPECT_EQ(despues.escala, antes.escala);
    ASSERT_EQ(despues.trozos.size(), antes.trozos.size());
    // The header grows when sealed, so absolute offsets move, but each chunk keeps its position
    // relative to the start of the data.
    for (std::size_t k = 0; k < antes.trozos.size(); ++k) {
        EXPECT_EQ(despues.trozos[k].desplazamiento - despues.inicio_datos,
                  antes.trozos[k].desplazamiento - antes.inicio_datos);
    }
    struct stat st {};
    ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Otra vez: misma cabecera sellada, así que el fichero no se reemplaza.
    const ResultadoSellado otra = sellar_tabla(ruta);
    EXPECT_FALSE(otra.reescrita);
    EXPECT_EQ(otra.huella_despues, r.huella_despues);
    struct stat st2 {};
    ASSERT_EQ(::stat(ruta.c_str(), &st2), 0);
    // An unchanged inode shows the second call did not replace the file.
    EXPECT_EQ(st2.st_ino, st.st_ino);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.ruta()), {}), 1);  // sin temporales
}

// Una cabecera escrita por otra herramienta puede llevar escapes (\u00e9, \", \\) en sus
// cadenas: sellar los deja tal cual estaban, y el fichero sellado sigue siendo legible.
TEST_F(Sellado, ConservaLosEscapesDeLasCadenas) {
    const std::string ruta = crear("t", 5);
    const std::string bytes = contenido_de(ruta);
    const Tabla antes = leer_tabla(ruta);
    // A metadata member with an escaped accent, quotes, a backslash and a newline escape. The
    // trailing comma lets it go before the existing members.
    const std::string con_escapes = R"("origen":"caf\u00e9 \"x\" a\\b\n",)";
    const std::string apertura = "{\"__metadata__\":{";
    // The header must open exactly with the metadata object so the new member lands inside it.
    ASSERT_EQ(antes.cabecera.rfind(apertura, 0), 0u) << antes.cabecera;
    std::string cabecera = apertura + con_escapes + antes.cabecera.substr(apertura.size());
    // Pads with spaces to a multiple of 8. For example, a length of 203 gets 5 spaces, giving 208.
    cabecera.append((8 - cabecera.size() % 8) % 8, ' ');
    std::string fichero(8, '\0');
    // Builds the 8-byte little-endian length prefix that precedes the header.
    escribir_le<std::uint64_t>(reinterpret_cast<std::uint8_t*>(fichero.data()), cabecera.size());
    fichero += cabecera + bytes.substr(antes.inicio_datos);
    std::ofstream(ruta, std::ios::binary | std::ios::trunc) << fichero;
    const Tabla plantada = leer_tabla(ruta);
    ASSERT_EQ(plantada.filas, antes.filas);

    ASSERT_TRUE(sellar_tabla(ruta).reescrita);
    const Tabla despues = leer_tabla(ruta);  // antes se rompía la cabecera: "x" quedaba sin escape
    // The search leaves out the trailing comma, so it only checks the escaped member itself and
    // not what follows it.
    EXPECT_NE(despues.cabecera.find(con_escapes.substr(0, con_escapes.size() - 1)), std::string::npos)
        << despues.cabecera;
    EXPECT_EQ(despues.contenido, antes.contenido);
    EXPECT_EQ(despues.filas, antes.filas);
    EXPECT_EQ(contenido_de(ruta).substr(despues.inicio_datos), bytes.substr(antes.inicio_datos));
}

TEST_F(Sellado, VerificarNotaLosDatosAlteradosTrasSellar) {
    const std::string ruta = crear("t", 5);
    (void)sellar_tabla(ruta);
    {
        // Verification works on an already open descriptor and the table parsed from it. A freshly
        // sealed file matches its own seal.
        const Descriptor fd = abrir_fichero_tabla(ruta);
        const Tabla t = leer_tabla_de(fd.get(), ruta);
        EXPECT_EQ(sello_de_datos(fd.get(), t, ruta), t.sello);
    }
    escribir_byte(ruta, leer_tabla(ruta).inicio_datos + 1234, 0x33);
    const Descriptor fd = abrir_fichero_tabla(ruta);
    const Tabla t = leer_tabla_de(fd.get(), ruta);
    EXPECT_NE(sello_de_datos(fd.get(), t, ruta), t.sello);
}

TEST_F(Sellado, LoQueNoEsUnaTablaNoSeTocaNiDejaTemporales) {
    const std::string texto = dir_ / "texto";
    { std::ofstream(texto) << "no soy una tabla"; }
    // Plain text is rejected with runtime_error and left byte-for-byte as it was. A directory is
    // rejected too, and the temporary directory still holds only the text file.
    EXPECT_THROW((void)sellar_tabla(texto), std::runtime_error);
    EXPECT_EQ(contenido_de(texto), "no soy una tabla");
    EXPECT_THROW((void)sellar_tabla(dir_.ruta()), std::runtime_error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.ruta()), {}), 1);
}

}  // namespace
}  // namespace zelvar
