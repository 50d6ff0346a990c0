/*
 * Tests leer_tabla, which loads PLE tables stored as safetensors files: an 8-byte little-endian
 * header length, a JSON header and then the data. Helpers build headers by hand (tensor, trozo,
 * escala, objeto) and write raw files (escribir_fichero), so each rejection path can be matched
 * against its exact message. Further tests check that descriptors get closed, the limits on the
 * length prefix, an oversized table detected through a sparse file, and the header fingerprint
 * from huella_de. Row-to-offset mapping in desplazamiento_de_fila and chunk-name parsing in
 * indice_de_trozo are covered too.
 */
#include "tabla/tabla.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "apoyo/directorio_temporal.hpp"
#include "tabla/escritor.hpp"

namespace zelvar {
namespace {

// Escribe un fichero safetensors con el prefijo de longitud `n` (por omisión la de la cabecera),
// la cabecera tal cual y `datos` bytes de datos: pares 0x80 0x3f, un BF16 de 1.0 en cada
// posición par.
void escribir_fichero(const std::string& ruta, const std::string& cabecera, std::uint64_t datos,
                      std::optional<std::uint64_t> n = std::nullopt) {
    // Truncation matters because one path is reused for many cases, and no bytes from an earlier
    // case may remain.
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    const std::uint64_t longitud = n.value_or(cabecera.size());
    // Little-endian: byte i holds bits 8i to 8i+7, so a length of 5 is written as 05 followed by
    // seven zero bytes.
    for (int i = 0; i < 8; ++i) f.put(static_cast<char>(longitud >> (8 * i)));
    f << cabecera;
    // Read as little-endian from any even offset, these bytes give 0x3f80, the scale value a later
    // test expects.
    for (std::uint64_t i = 0; i < datos; ++i) f.put(static_cast<char>(i % 2 == 0 ? 0x80 : 0x3f));
    // ASSERT in a void helper only returns from the helper. The calling test keeps running but is
    // marked failed.
    ASSERT_TRUE(f.good());
}

std::string tensor(const std::string& nombre, const std::string& tipo, const std::string& forma,
                   std::int64_t inicio, std::int64_t fin) {
    // Builds one JSON member. The shape text goes in raw, so cases can inject null, negative or
    // oversized dimensions.
    return "\"" + nombre + "\":{\"dtype\":\"" + tipo + "\",\"shape\":[" + forma + "],\"data_offsets\":[" +
           std::to_string(inicio) + "," + std::to_string(fin) + "]}";
}

std::string trozo(const std::string& nombre, std::int64_t filas, std::int64_t ancho, std::int64_t inicio) {
    // The end offset is start plus rows × width. For example, 10 rows of 4 bytes at 40 span [40,
    // 80).
    return tensor(nombre, "F8_E4M3", std::to_string(filas) + "," + std::to_string(ancho), inicio,
                  inicio + filas * ancho);
}

std::string escala(const std::string& nombre, std::int64_t inicio) {
    // An empty shape with 2 bytes is a single BF16 scalar.
    return tensor(nombre, "BF16", "", inicio, inicio + 2);
}

std::string objeto(const std::vector<std::string>& miembros) {
    std::string s = "{";
    // A size above 1 means something already follows the opening brace, so a comma is needed
    // before the next member.
    for (const auto& m : miembros) s += (s.size() > 1 ? "," : "") + m;
    return s + "}";
}

// El mensaje con que falla leer_tabla, o "" si carga.
std::string error_de(const std::string& ruta) {
    try {
        (void)leer_tabla(ruta);  // solo interesa si lanza
    } catch (const std::exception& e) {
        // The message is returned verbatim so cases can compare the exact text, including library
        // messages such as the one from std::get.
        return e.what();
    }
    return "";
}

// Trozos de 10, 10 y 5 filas de 4 bytes y la escala en 100: 102 bytes de datos.
const std::string T0 = trozo("t.shard_0.weight", 10, 4, 0);
const std::string T1 = trozo("t.shard_1.weight", 10, 4, 40);
const std::string T2 = trozo("t.shard_2.weight", 5, 4, 80);
const std::string E = escala("t.weight_scale", 100);

// que labels the case in failure output, cabecera is the raw JSON, datos is the number of data
// bytes written after it, and mensaje is the expected error or "" for success.
struct Caso {
    std::string que;
    std::string cabecera;
    std::uint64_t datos;
    std::string mensaje;
};

TEST(LeerTabla, MensajesDelCargador) {
    // Prefix shared by the cases where shard 0 is described badly. A missing key adds the text of
    // the failed map lookup; a value of the wrong type adds nothing.
    const std::string mal = "tensor t.shard_0.weight mal descrito en la cabecera";
    // Notable cases: shard_01 parses as index 1 again, so index 2 counts as missing. Of two
    // scales, the error names the one at the later offset, 100 after 98. Width 1048577 is one over
    // the largest accepted width. With the scale moved to 0 and only 99 data bytes, shard_2, which
    // ends at 100, falls outside the file. Control bytes in names come out escaped.
    const std::vector<Caso> casos = {
        {"solo metadatos", objeto({"\"__metadata__\":{\"format\":\"pt\"}"}), 0,
         "el fichero no parece una tabla PLE (faltan trozos o escala)"},
        {"trozos sin escala", objeto({T0, T1, T2}), 102, "el fichero no parece una tabla PLE (faltan trozos o escala)"},
        {"escala sin trozos", objeto({E}), 102, "el fichero no parece una tabla PLE (faltan trozos o escala)"},
        {"arreglo arriba", "[1]", 0, "std::get: wrong index for variant"},
        {"JSON roto", "{\"a\":", 0, "JSON: fin inesperado en la posición 5"},
        {"anidamiento de 10000", std::string(10000, '['), 0, "JSON: anidamiento excesivo en la posición 64"},
        {"falta uno en medio", objeto({T0, T1, trozo("t.shard_3.weight", 5, 4, 80), E}), 102, "falta el trozo 2"},
        {"índice repetido", objeto({T0, T1, trozo("t.shard_01.weight", 10, 4, 40), E}), 102, "falta el trozo 2"},
        {"falta el primero", objeto({T1, T2, E}), 102, "falta el trozo 0"},
        {"último mayor", objeto({T0, trozo("t.shard_1.weight", 11, 4, 40), E}), 102,
         "último trozo mayor que los demás"},
        {"intermedio menor", objeto({T0, trozo("t.shard_1.weight", 9, 4, 40), T2, E}), 102,
         "trozo intermedio con otro tamaño"},
        {"trozo BF16", objeto({tensor("t.shard_0.weight", "BF16", "10,4", 0, 40), E}), 102,
         "trozo con formato inesperado: t.shard_0.weight"},
        {"forma de tres", objeto({tensor("t.shard_0.weight", "F8_E4M3", "10,4,1", 0, 40), E}), 102,
         "trozo con formato inesperado: t.shard_0.weight"},
        {"cero filas", objeto({tensor("t.shard_0.weight", "F8_E4M3", "0,4", 0, 0), E}), 102,
         "forma no válida: t.shard_0.weight"},
        {"filas negativas", objeto({tensor("t.shard_0.weight", "F8_E4M3", "-1,4", 0, 0), E}), 102,
         "forma no válida: t.shard_0.weight"},
        {"ancho cero", objeto({tensor("t.shard_0.weight", "F8_E4M3", "10,0", 0, 0), E}), 102,
         "forma no válida: t.shard_0.weight"},
        {"ancho 1048577", objeto({trozo("t.shard_0.weight", 1, 1048577, 0), escala("t.weight_scale", 1048578)}),
         1048580, "forma no válida: t.shard_0.weight"},
        {"anchos distintos", objeto({T0, trozo("t.shard_1.weight", 5, 8, 40), E}), 102, "trozos con anchos distintos"},
        {"tamaño distinto", objeto({tensor("t.shard_0.weight", "F8_E4M3", "10,4", 0, 39), E}), 102,
         "tamaño de trozo incoherente: t.shard_0.weight"},
        {"filas × ancho desborda",
         objeto({tensor("t.shard_0.weight", "F8_E4M3", "9223372036854775807,1048576", 0, 0), E}), 102,
         "tamaño de trozo incoherente: t.shard_0.weight"},
        {"dos escalas (nombra la última en orden de bytes)",
         objeto({T0, escala("b.weight_scale", 100), escala("a.weight_scale", 98)}), 102,
         "más de una escala (weight_scale): b.weight_scale"},
        {"escala F16", objeto({T0, tensor("t.weight_scale", "F16", "", 100, 102)}), 102,
         "escala no válida (un solo BF16): t.weight_scale"},
        {"escala de 4 bytes", objeto({T0, tensor("t.weight_scale", "BF16", "2", 96, 100)}), 102,
         "escala no válida (un solo BF16): t.weight_scale"},
        {"sin shape", objeto({"\"t.shard_0.weight\":{\"dtype\":\"F8_E4M3\",\"data_offsets\":[0,40]}", E}), 102,
         mal + " (map::at)"},
        {"sin data_offsets", objeto({"\"t.shard_0.weight\":{\"dtype\":\"F8_E4M3\",\"shape\":[10,4]}", E}), 102,
         mal + " (map::at)"},
        {"sin dtype", objeto({"\"t.shard_0.weight\":{\"shape\":[10,4],\"data_offsets\":[0,40]}", E}), 102,
         mal + " (map::at)"},
        {"otro tensor sin shape", objeto({T0, E, "\"x\":{\"data_offsets\":[0,1]}"}), 102,
         "tensor x mal descrito en la cabecera (map::at)"},
        {"tensor que es un número", objeto({"\"t.shard_0.weight\":7", E}), 102, mal},
        {"shape que es una cadena", objeto({T0, E, "\"x\":{\"shape\":\"1\",\"data_offsets\":[0,1]}"}), 102,
         "tensor x mal descrito en la cabecera"},
        {"data_offsets con cadenas",
         objeto({"\"t.shard_0.weight\":{\"dtype\":\"F8_E4M3\",\"shape\":[10,4],\"data_offsets\":[\"0\",\"40\"]}", E}),
         102, mal},
        {"dtype que no es cadena",
         objeto({"\"t.shard_0.weight\":{\"dtype\":8,\"shape\":[10,4],\"data_offsets\":[0,40]}", E}), 102, mal},
        {"forma con un null", objeto({tensor("t.shard_0.weight", "F8_E4M3", "null,4", 0, 40), E}), 102, mal},
        {"un solo offset", objeto({T0, E, "\"x\":{\"shape\":[],\"data_offsets\":[0]}"}), 102,
         "data_offsets no válidos: x"},
        {"tres offsets", objeto({T0, E, "\"x\":{\"shape\":[],\"data_offsets\":[0,1,2]}"}), 102,
         "data_offsets no válidos: x"},
        {"inicio negativo", objeto({T0, E, "\"x\":{\"shape\":[],\"data_offsets\":[-1,2]}"}), 102,
         "data_offsets no válidos: x"},
        {"fin antes que inicio", objeto({T0, E, "\"x\":{\"shape\":[],\"data_offsets\":[5,4]}"}), 102,
         "data_offsets no válidos: x"},
        {"otro tensor fuera del fichero", objeto({T0, E, "\"x\":{\"shape\":[],\"data_offsets\":[0,103]}"}), 102,
         "datos fuera del fichero (¿truncado?): x"},
        {"trozo un byte fuera", objeto({T0, T1, T2, escala("t.weight_scale", 0)}), 99,
         "datos fuera del fichero (¿truncado?): t.shard_2.weight"},
        {"el primero en orden de bytes",
         objeto({"\"b\":{\"shape\":[],\"data_offsets\":[0]}", "\"a\":{\"shape\":[],\"data_offsets\":[0]}", T0, E}), 102,
         "data_offsets no válidos: a"},
        // Los nombres de fuera salen con sus bytes de control visibles; el UTF-8 válido, tal cual.
        {"nombre con salto y escape",
         objeto({T0, E, "\"x\n2024-01-01 00:00:00 falso\x1b[2J\":{\"shape\":[],\"data_offsets\":[0]}"}), 102,
         "data_offsets no válidos: x\\n2024-01-01 00:00:00 falso\\x1b[2J"},
        {"nombre con acentos y un DEL",
         objeto({T0, E, "\"ñandú\x7f\xff\":{\"shape\":[],\"data_offsets\":[0]}"}), 102,
         "data_offsets no válidos: ñandú\\x7f\\xff"},
    };
    const DirectorioTemporal dir;
    for (const auto& c : casos) {
        const std::string ruta = dir / "caso.safetensors";
        escribir_fichero(ruta, c.cabecera, c.datos);
        // On failure, the case label is shown next to the differing message.
        EXPECT_EQ(error_de(ruta), c.mensaje) << c.que;
    }
}

std::size_t descriptores_abiertos() {
    // Counts entries in /proc/self/fd. The iterator's own descriptor is included on both counts,
    // so it cancels out.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// El fichero queda cerrado tras cada carga, falle en el paso que falle o salga bien.
TEST(LeerTabla, NoDejaDescriptoresAbiertos) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "t";
    // The baseline is taken before any load so that every failure path below is covered by the
    // final comparison.
    const std::size_t antes = descriptores_abiertos();
    // The loads cover a valid table, an array at the top, truncated JSON, a missing scale, a
    // tensor that is a number, and data one byte short.
    for (const auto& [cabecera, datos] : std::vector<std::pair<std::string, std::uint64_t>>{
             {objeto({T0, T1, T2, E}), 102},
             {"[1]", 0},
             {"{", 0},
             {objeto({T0, T1, T2}), 102},
             {objeto({"\"t.shard_0.weight\":7", E}), 102},
             {objeto({T0, T1, T2, E}), 101}}) {
        escribir_fichero(ruta, cabecera, datos);
        (void)error_de(ruta);  // aquí solo cuentan los descriptores
    }
    // The prefix announces 16 header bytes but only 2 follow, which exercises the short-header
    // path.
    escribir_fichero(ruta, "{}", 0, 16);
    (void)error_de(ruta);
    EXPECT_EQ(descriptores_abiertos(), antes);
}

TEST(LeerTabla, CabeceraQueNoEsObjetoLanzaElErrorDeLaUnion) {
    const DirectorioTemporal dir;
    // Any top-level value that is not an object reaches std::get on the parsed variant, and
    // bad_variant_access escapes unwrapped.
    for (const std::string cabecera : {"[1]", "7", "\"x\"", "null"}) {
        escribir_fichero(dir / "t", cabecera, 0);
        EXPECT_THROW((void)leer_tabla(dir / "t"), std::bad_variant_access) << cabecera;
    }
}

TEST(LeerTabla, PrefijoYCabeceraCortados) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "t";
    {
        std::ofstream f(ruta, std::ios::binary);
        // Seven bytes cannot hold the 8-byte length prefix.
        f.write("\x05\0\0\0\0\0\0", 7);
    }
    EXPECT_EQ(error_de(ruta), "cabecera safetensors no válida");
    // A zero length prefix is rejected as invalid too.
    escribir_fichero(ruta, "", 0, 0);
    EXPECT_EQ(error_de(ruta), "cabecera safetensors no válida");
    // The prefix claims 8 bytes but the header is only 7, so the header counts as short rather
    // than invalid.
    escribir_fichero(ruta, "{\"a\":1}", 0, 8);
    EXPECT_EQ(error_de(ruta), "cabecera safetensors corta");
    // 67,108,865 is one byte over 64 MiB and is rejected from the prefix alone, before any header
    // read. UINT64_MAX is rejected the same way.
    escribir_fichero(ruta, "", 0, 67'108'865);
    EXPECT_EQ(error_de(ruta), "cabecera safetensors no válida");
    escribir_fichero(ruta, "", 0, UINT64_MAX);
    EXPECT_EQ(error_de(ruta), "cabecera safetensors no válida");
    // 64 MiB justos pasan el prefijo y llegan a leerse enteros.
    escribir_fichero(ruta, "{}" + std::string(67'108'864 - 2, ' '), 0);
    EXPECT_EQ(error_de(ruta), "el fichero no parece una tabla PLE (faltan trozos o escala)");
    // A prefix at the limit with only 2 header bytes present fails as short, not invalid.
    escribir_fichero(ruta, "{}", 0, 67'108'864);
    EXPECT_EQ(error_de(ruta), "cabecera safetensors corta");

    const std::string falta = dir / "no-existe";
    // The message includes the path and the system error text.
    EXPECT_EQ(error_de(falta), "no se puede abrir " + falta + ": No such file or directory");
}

TEST(LeerTabla, TablaValidaConTensoresIgnorados) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "t";
    // Documento en otro orden, índices con ceros delante, una escala llamada solo "weight_scale",
    // metadatos de cualquier forma, un nombre de siete cifras y otro tensor hasta el final justo.
    const std::string cabecera = objeto({
        "\"__metadata__\":7",
        escala("weight_scale", 100),
        trozo("t.shard_002.weight", 5, 4, 80),
        tensor("t.shard_1234567.weight", "F8_E4M3", "1,1,1", 0, 1),
        trozo("t.shard_00.weight", 10, 4, 0),
        tensor("otro", "F32", "", 0, 104),
        trozo("t.shard_1.weight", 10, 4, 40),
    });
    // The two trailing spaces belong to the header. 104 data bytes make "otro", spanning [0, 104),
    // end exactly at the end of the file.
    escribir_fichero(ruta, cabecera + "  ", 104);
    const Tabla t = leer_tabla(ruta);
    // The header is kept verbatim, padding included.
    EXPECT_EQ(t.cabecera, cabecera + "  ");
    // The data starts after the 8-byte prefix and the full header, spaces included.
    EXPECT_EQ(t.inicio_datos, cabecera.size() + 2 + 8);
    EXPECT_EQ(t.ancho, 4u);
    EXPECT_EQ(t.filas_por_trozo, 10u);
    // 10 + 10 + 5 rows. The seven-digit chunk name is not counted as a chunk.
    EXPECT_EQ(t.filas, 25u);
    EXPECT_EQ(t.escala, 0x3f80);
    ASSERT_EQ(t.trozos.size(), 3u);
    // Chunks are indexed by number, not document order: "002" and "00" are placed as 2 and 0.
    for (std::int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(t.trozos[k].indice, k);
        EXPECT_EQ(t.trozos[k].desplazamiento, t.inicio_datos + 40u * static_cast<std::uint64_t>(k));
    }
    EXPECT_EQ(t.trozos[2].filas, 5);

    // Ancho máximo aceptado.
    escribir_fichero(ruta, objeto({trozo("t.shard_0.weight", 1, 1048576, 0), escala("t.weight_scale", 1048576)}),
                     1048578);
    EXPECT_EQ(leer_tabla(ruta).ancho, 1048576u);
}

TEST(LeerTabla, FicheroQueAcabaDentroDeUnTrozo) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "t";
    OpcionesTabla o;
    o.filas = 300;
    o.ancho = 16;
    o.filas_por_trozo = 100;
    escribir_tabla(ruta, o);
    // Full size before cutting. The scale occupies the last 2 bytes.
    const auto tam = std::filesystem::file_size(ruta);
    // La escala va detrás de los trozos: un byte menos la deja fuera.
    std::filesystem::resize_file(ruta, tam - 1);
    EXPECT_EQ(error_de(ruta), "datos fuera del fichero (¿truncado?): ple.weight_scale");
    // Removing the scale and 50 of shard_2's 100 rows leaves the scale outside as well, yet the
    // message names shard_2, the earlier one in byte order.
    std::filesystem::resize_file(ruta, tam - 2 - 50 * 16);
    EXPECT_EQ(error_de(ruta), "datos fuera del fichero (¿truncado?): ple.shard_2.weight");
    // Cutting 150 rows reaches into shard_1, so shard_1 is now the first one out of range.
    std::filesystem::resize_file(ruta, tam - 2 - 150 * 16);
    EXPECT_EQ(error_de(ruta), "datos fuera del fichero (¿truncado?): ple.shard_1.weight");
}

// Trozos que comparten el mismo rango de un fichero disperso enorme: ancho × trozos × filas por
// trozo llega a 2^64 sin escribir datos.
TEST(LeerTabla, TablaDemasiadoGrande) {
    // /dev/shm is used so the huge file can stay sparse.
    const DirectorioTemporal dir("/dev/shm");
    const std::string ruta = dir / "t";
    // Each chunk covers 2^30 rows × 2^20 bytes = 2^50 bytes, and all chunks share the same range
    // starting at 0.
    constexpr std::int64_t FILAS = std::int64_t{1} << 30, ANCHO = std::int64_t{1} << 20;
    const auto cabecera_de = [&](int trozos) {
        std::vector<std::string> miembros{escala("t.weight_scale", 0)};
        for (int k = 0; k < trozos; ++k) miembros.push_back(trozo("t.shard_" + std::to_string(k) + ".weight", FILAS, ANCHO, 0));
        return objeto(miembros);
    };
    // 16383 chunks of 2^50 bytes stay below 2^64 and load. 16384 reach exactly 2^64 and must be
    // rejected.
    for (const int trozos : {16383, 16384}) {
        escribir_fichero(ruta, cabecera_de(trozos), 2);
        std::error_code error;
        // The file is grown by 2^50 so the shared range fits inside it, leaving the size check as
        // the only possible failure.
        std::filesystem::resize_file(ruta, std::filesystem::file_size(ruta) + (std::uint64_t{1} << 50), error);
        if (error) GTEST_SKIP() << "el sistema de ficheros no admite un fichero disperso de 1 PiB";
        EXPECT_EQ(error_de(ruta), trozos == 16384 ? "tabla demasiado grande" : "") << trozos << " trozos";
    }
}

TEST(Huella, FnvDeLaCabecera) {
    // An empty header yields the hash's starting value, since no byte is mixed in.
    EXPECT_EQ(huella_de(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(huella_de("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(huella_de("foobar"), 0x85944171f73967e8ull);
    // A byte with its top bit set must hash differently from a zero byte.
    EXPECT_NE(huella_de(std::string("\x80", 1)), huella_de(std::string("\x00", 1)));
}

TEST(Huella, CambiaConLaCabeceraYNoConLosDatos) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "t";
    const std::string cabecera = objeto({T0, T1, T2, E});
    // One trailing space pads the header. Its position is inicio_datos - 1, which is rewritten
    // below.
    escribir_fichero(ruta, cabecera + " ", 102);
    const Tabla original = leer_tabla(ruta);
    const std::uint64_t huella = huella_de(original.cabecera);
    EXPECT_EQ(huella, huella_de(cabecera + " "));
    // Opening with in and out overwrites a single byte in place without truncating the file.
    const auto cambiar_byte = [&](std::uint64_t posicion, char byte) {
        std::fstream f(ruta, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(posicion));
        f.put(byte);
    };
    // Changing a data byte leaves the fingerprint as it was.
    cambiar_byte(original.inicio_datos + 3, 0x11);
    EXPECT_EQ(huella_de(leer_tabla(ruta).cabecera), huella);
    // Otro blanco al final: la tabla sigue igual de válida y la huella cambia.
    cambiar_byte(original.inicio_datos - 1, '\t');
    EXPECT_NE(huella_de(leer_tabla(ruta).cabecera), huella);
}

TEST(IndiceDeTrozo, NombresDeTrozo) {
    // The cases show the accepted form: a name ending in ".weight", with the digits between the
    // last ".shard_" and that suffix taken as the index. The index has one to six digits and no
    // sign, and a bare "shard_" with no leading dot is refused.
    const std::vector<std::pair<std::string, std::int32_t>> casos = {
        {"ple.shard_3.weight", 3},
        {"a.shard_000123.weight", 123},
        {".shard_999999.weight", 999999},
        {"x.shard_1.y.shard_2.weight", 2},
        {"a.shard_1234567.weight", -1},
        {"a.shard_.weight", -1},
        {"a.shard_1x.weight", -1},
        {"a.shard_-1.weight", -1},
        {"a.shard_2.b.weight", -1},
        {"a.shard_1.weight_scale", -1},
        {"a.shard_1.weights", -1},
        {"shard_1.weight", -1},
        {".weight", -1},
        {"", -1},
    };
    for (const auto& [nombre, indice] : casos) EXPECT_EQ(indice_de_trozo(nombre), indice) << nombre;
}

TEST(DesplazamientoDeFila, TrozosConElUltimoCorto) {
    // Trozo entries are {index, rows, offset}, with the last chunk one row short.
    Tabla t;
    t.ancho = 256;
    t.filas_por_trozo = 1000;
    t.filas = 2999;
    t.trozos = {{0, 1000, 5000}, {1, 1000, 300000}, {2, 999, 900000}};
    // Row r maps to chunk r / filas_por_trozo at offset plus (r % filas_por_trozo) × ancho. For
    // example, row 2500 goes to chunk 2 at 900000 + 500 × 256.
    EXPECT_EQ(desplazamiento_de_fila(t, 0), 5000u);
    EXPECT_EQ(desplazamiento_de_fila(t, 999), 5000u + 999 * 256);
    EXPECT_EQ(desplazamiento_de_fila(t, 1000), 300000u);
    EXPECT_EQ(desplazamiento_de_fila(t, 2500), 900000u + 500 * 256);
    EXPECT_EQ(desplazamiento_de_fila(t, 2998), 900000u + 998 * 256);
    // Más allá de las filas pero dentro del tramo nominal del último trozo: no se rechaza.
    EXPECT_EQ(desplazamiento_de_fila(t, 2999), 900000u + 999 * 256);
    // 3000 / 1000 = 3, and there is no chunk 3.
    EXPECT_EQ(desplazamiento_de_fila(t, 3000), std::nullopt);
    EXPECT_EQ(desplazamiento_de_fila(t, UINT64_MAX), std::nullopt);
    // A default table has no chunks, so even row 0 has no offset.
    EXPECT_EQ(desplazamiento_de_fila(Tabla{}, 0), std::nullopt);
}

}  // namespace
}  // namespace zelvar
