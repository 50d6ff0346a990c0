// La herramienta `zelvar` ejecutada como proceso hijo: salida, errores y estado de salida.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apoyo/directorio_temporal.hpp"
#include "apoyo/variable_de_entorno.hpp"
#include "apoyo/proceso_hijo.hpp"
#include "cliente/cache/cache_filas.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

// estado stays at -1 when the child is not seen to finish in time.
struct Resultado {
    int estado = -1;
    std::string salida;
    std::string errores;
};

// Ejecuta la herramienta con `argumentos`, con la salida y los errores a ficheros de `dir`.
Resultado ejecutar(const DirectorioTemporal& dir, const std::vector<std::string>& argumentos) {
    prueba::ProcesoHijo p(ZELVAR_HERRAMIENTA, argumentos, dir.ruta());
    Resultado r;
    // An empty result from the 60-second wait becomes -1. The comparisons against 0, 1 or 2 then
    // fail instead of the test hanging.
    r.estado = p.esperar_fin(std::chrono::seconds(60)).value_or(-1);
    r.salida = p.salida();
    r.errores = p.errores();
    return r;
}

// Formats as 16 lowercase zero-padded hex digits, for example 0xC0FFEE becomes "0000000000c0ffee".
// The 17-byte buffer holds the digits plus the terminator. The tool's hash output is compared
// against this form.
std::string hex16(std::uint64_t v) {
    char texto[17];
    std::snprintf(texto, sizeof texto, "%016llx", static_cast<unsigned long long>(v));
    return texto;
}

// 2999 rows at 1000 per chunk give 3 chunks of 1000, 1000 and 999 rows. The hash and offsets are
// read back from the written file, so they are not hardcoded.
TEST(Herramienta, CrearEInfo) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "t.safetensors";
    const Resultado creada = ejecutar(
        dir, {"crear", ruta, "--filas", "2999", "--ancho=256", "--filas-por-trozo", "1000", "--semilla", "5"});
    EXPECT_EQ(creada.estado, 0) << creada.errores;
    EXPECT_EQ(creada.errores, "");  // sin terminal no hay progreso
    const Tabla t = leer_tabla(ruta);
    const std::string huella = hex16(huella_de(t.cabecera));
    EXPECT_EQ(creada.salida, "creada " + ruta + ": 2999 filas de 256 bytes en 3 trozos, huella " + huella + "\n");

    const Resultado info = ejecutar(dir, {"info", ruta});
    EXPECT_EQ(info.estado, 0) << info.errores;
    EXPECT_EQ(info.errores, "");
    char escala[64];
    std::snprintf(escala, sizeof escala, "0x%04x", t.escala);
    std::ostringstream esperado;
    esperado << "fichero: " << ruta << "\nhuella: " << huella << "\nfilas: 2999\nancho: 256\nescala: " << escala;
    esperado << " (";
    // Only the text up to " (" after the scale is compared here. The chunk listing at the end is
    // then checked as a suffix.
    EXPECT_EQ(info.salida.substr(0, esperado.str().size()), esperado.str());
    const std::string trozos = "filas por trozo: 1000\ntrozos: 3\n  trozo 0: 1000 filas desde el byte " +
                               std::to_string(t.trozos[0].desplazamiento) + "\n  trozo 1: 1000 filas desde el byte " +
                               std::to_string(t.trozos[1].desplazamiento) + "\n  trozo 2: 999 filas desde el byte " +
                               std::to_string(t.trozos[2].desplazamiento) + "\n";
    // Guards the substr below: a start position past the end would throw instead of failing the
    // check.
    ASSERT_GE(info.salida.size(), trozos.size());
    EXPECT_EQ(info.salida.substr(info.salida.size() - trozos.size()), trozos);
}

TEST(Herramienta, InfoDeUnFicheroNoValido) {
    const DirectorioTemporal dir;
    struct Caso {
        std::string bytes;
        std::string mensaje;
    };
    // Each case is an 8-byte little-endian header length followed by that many bytes of JSON. For
    // example, \x03 covers "[1]" and \x2c (44) covers the JSON with the control characters. Those
    // control characters must come back escaped as \n, \x1b and \x07 in the message.
    const std::vector<Caso> casos = {
        {std::string(8, '\0'), "cabecera safetensors no válida\n"},
        {std::string("\x03\0\0\0\0\0\0\0[1]", 11), "std::get: wrong index for variant\n"},
        {std::string("\x02\0\0\0\0\0\0\0{}", 10), "el fichero no parece una tabla PLE (faltan trozos o escala)\n"},
        // Un nombre de tensor que intenta partir el mensaje y mandar una secuencia al terminal.
        {std::string("\x2c\0\0\0\0\0\0\0", 8) + "{\"a\n\x1b]0;x\x07\":{\"shape\":[],\"data_offsets\":[1]}}",
         "data_offsets no válidos: a\\n\\x1b]0;x\\x07\n"},
    };
    const std::string ruta = dir / "mala";
    for (const auto& c : casos) {
        // The temporary stream truncates the file and is closed at the end of the statement. The
        // whole case is therefore on disk before the child reads it.
        std::ofstream(ruta, std::ios::binary) << c.bytes;
        const Resultado r = ejecutar(dir, {"info", ruta});
        EXPECT_EQ(r.estado, 1);
        EXPECT_EQ(r.errores, c.mensaje);
        EXPECT_EQ(r.salida, "");
    }
    const Resultado r = ejecutar(dir, {"info", dir / "no-existe"});
    EXPECT_EQ(r.estado, 1);
    // The message ends with the system error text for the failed open.
    EXPECT_EQ(r.errores, "no se puede abrir " + (dir / "no-existe") + ": No such file or directory\n");
}

// Before sealing, --verificar exits 1 and reports no seal. Sealing changes the header hash, and
// the output names both the new and the old hash.
TEST(Herramienta, SellarYVerificar) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "t.safetensors";
    ASSERT_EQ(ejecutar(dir, {"crear", ruta, "--filas", "500", "--ancho", "32", "--semilla", "3"}).estado, 0);
    const std::uint64_t sin_sello = huella_de(leer_tabla(ruta).cabecera);
    const Resultado sin = ejecutar(dir, {"info", ruta, "--verificar"});
    EXPECT_EQ(sin.estado, 1);
    EXPECT_NE(sin.salida.find("sello: (ninguno"), std::string::npos) << sin.salida;
    EXPECT_NE(sin.salida.find("contenido: muestra semilla=3 filas=500 ancho=32"), std::string::npos) << sin.salida;

    const Resultado sellada = ejecutar(dir, {"sellar", ruta});
    EXPECT_EQ(sellada.estado, 0) << sellada.errores;
    EXPECT_EQ(sellada.errores, "");  // sin terminal no hay avance
    const Tabla t = leer_tabla(ruta);
    EXPECT_EQ(sellada.salida, "sellada " + ruta + ": " + t.sello + "; huella " + hex16(huella_de(t.cabecera)) +
                                  " (antes " + hex16(sin_sello) + ")\n");
    // --verificar is also accepted before the path.
    const Resultado bien = ejecutar(dir, {"info", "--verificar", ruta});
    EXPECT_EQ(bien.estado, 0) << bien.errores;
    EXPECT_NE(bien.salida.find("sello: " + t.sello + "\n"), std::string::npos) << bien.salida;
    EXPECT_NE(bien.salida.find("verificación: los datos coinciden con el sello\n"), std::string::npos);

    // Un byte de una fila cambiado después de sellar.
    {
        // Opening for both in and out keeps the contents instead of truncating. The block closes
        // the stream, so the changed byte is written before the next run. With 500 rows of 32
        // bytes, offset 100 falls inside the row data.
        std::fstream f(ruta, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(t.inicio_datos + 100));
        f.put('\x5a');
    }
    const Resultado mal = ejecutar(dir, {"info", ruta, "--verificar"});
    EXPECT_EQ(mal.estado, 1);
    EXPECT_NE(mal.salida.find("verificación: los datos NO coinciden con el sello"), std::string::npos) << mal.salida;
    EXPECT_EQ(ejecutar(dir, {"info", ruta}).estado, 0);  // sin --verificar no se leen los datos
}

// An open for reading on a FIFO with no writer would block. The 5-second limit turns such a hang
// into a failed expectation instead of a stuck test.
TEST(Herramienta, InfoYSellarRechazanFifoYDirectorioSinColgarse) {
    const DirectorioTemporal dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string texto = dir / "texto";
    std::ofstream(texto) << "hola";
    struct Caso {
        std::string ruta;
        std::string mensaje;
    };
    const std::vector<Caso> casos = {
        {fifo, "no se puede abrir " + fifo + ": no es un fichero regular (una FIFO)\n"},
        {dir.ruta(), "no se puede abrir " + dir.ruta() + ": es un directorio, no una tabla\n"},
        {texto, "cabecera safetensors no válida\n"},
    };
    for (const Caso& c : casos) {
        // Each path is tried with plain info, info --verificar and sellar. All three must exit 1
        // with the same message.
        for (const std::vector<std::string>& orden :
             {std::vector<std::string>{"info", c.ruta}, {"info", c.ruta, "--verificar"}, {"sellar", c.ruta}}) {
            prueba::ProcesoHijo p(ZELVAR_HERRAMIENTA, orden, dir.ruta());
            EXPECT_EQ(p.esperar_fin(std::chrono::seconds(5)), 1) << orden[0] << " " << c.ruta;
            EXPECT_EQ(p.errores(), c.mensaje);
        }
    }
    // The text file must still read "hola", so none of the three orders wrote to it.
    std::ifstream f(texto);
    std::string queda;
    std::getline(f, queda);
    EXPECT_EQ(queda, "hola");
}

// Every bad use exits 2 and prints nothing on standard output. Errors are compared only as a
// prefix, because some messages are followed by usage text.
TEST(Herramienta, ArgumentosMalos) {
    const DirectorioTemporal dir;
    const std::string f = dir / "t";
    const std::string uso_crear = "uso: zelvar crear FICHERO --filas N --ancho A [--filas-por-trozo M] [--semilla S]\n";
    struct Caso {
        std::vector<std::string> argumentos;
        std::string errores;  // comienzo de la salida de errores
    };
    // The rejected --filas values include "12x", "-1", "+1", empty, and 18446744073709551616,
    // which is 2^64, one past the largest unsigned 64-bit value.
    const std::vector<Caso> casos = {
        {{}, "uso: zelvar ORDEN [ARGUMENTOS]\n"},
        {{"bla"}, "zelvar: orden desconocida: bla\nuso: zelvar ORDEN"},
        {{"info"}, "zelvar info: falta el fichero\nuso: zelvar info FICHERO [--verificar]\n"},
        {{"info", f, f}, "zelvar info: sobran argumentos\n"},
        {{"info", f, "--comprobar"}, "zelvar info: opción desconocida: --comprobar\n"},
        {{"sellar"}, "zelvar sellar: falta la tabla\nuso: zelvar sellar TABLA\n"},
        {{"sellar", f, f}, "zelvar sellar: sobran argumentos\n"},
        {{"sellar", "--todo"}, "zelvar sellar: opción desconocida: --todo\n"},
        {{"crear", f, "--filas", "0", "--ancho", "8"}, "zelvar crear: valor no válido para --filas: 0\n" + uso_crear},
        {{"crear", f, "--filas", "12x", "--ancho", "8"}, "zelvar crear: valor no válido para --filas: 12x\n"},
        {{"crear", f, "--filas", "-1", "--ancho", "8"}, "zelvar crear: valor no válido para --filas: -1\n"},
        {{"crear", f, "--filas", "+1", "--ancho", "8"}, "zelvar crear: valor no válido para --filas: +1\n"},
        {{"crear", f, "--filas", "", "--ancho", "8"}, "zelvar crear: valor no válido para --filas: \n"},
        {{"crear", f, "--filas", "18446744073709551616", "--ancho", "8"},
         "zelvar crear: valor no válido para --filas: 18446744073709551616\n"},
        {{"crear", f, "--filas", "10", "--ancho", "0"}, "zelvar crear: valor no válido para --ancho: 0\n"},
        {{"crear", f, "--filas", "10", "--ancho=1048577"}, "zelvar crear: valor no válido para --ancho: 1048577\n"},
        {{"crear", f, "--filas", "10", "--ancho", "8", "--filas-por-trozo", "0"},
         "zelvar crear: valor no válido para --filas-por-trozo: 0\n"},
        {{"crear", f, "--filas", "10", "--ancho", "8", "--semilla"}, "zelvar crear: falta el valor de --semilla\n"},
        {{"crear", f, "--filas", "10"}, "zelvar crear: falta --ancho\n"},
        {{"crear", f, "--ancho", "10"}, "zelvar crear: falta --filas\n"},
        {{"crear", "--filas", "10", "--ancho", "8"}, "zelvar crear: falta el fichero\n"},
        {{"crear", f, f, "--filas", "10", "--ancho", "8"}, "zelvar crear: sobra el argumento " + f + "\n"},
        {{"crear", f, "--columnas", "10"}, "zelvar crear: opción desconocida: --columnas\n"},
        {{"crear", f, "--filas", "1", "--filas", "2", "--ancho", "8"}, "zelvar crear: opción repetida: --filas\n"},
    };
    for (const auto& c : casos) {
        const Resultado r = ejecutar(dir, c.argumentos);
        std::string todos;
        for (const auto& a : c.argumentos) todos += a + " ";
        EXPECT_EQ(r.estado, 2) << todos;
        EXPECT_EQ(r.errores.substr(0, c.errores.size()), c.errores) << todos;
        EXPECT_EQ(r.salida, "") << todos;
    }
    // No rejected command may have created the target file.
    EXPECT_FALSE(std::filesystem::exists(f));

    const Resultado ayuda = ejecutar(dir, {"ayuda"});
    EXPECT_EQ(ayuda.estado, 0);
    // rfind with position 0 returning 0 is a prefix test. Help goes to standard output with exit
    // 0.
    EXPECT_EQ(ayuda.salida.rfind("uso: zelvar ORDEN [ARGUMENTOS]\n", 0), 0u);
}

TEST(Herramienta, CrearQueFallaSaleConUno) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "no-existe/t";
    const Resultado r = ejecutar(dir, {"crear", ruta, "--filas", "10", "--ancho", "8"});
    EXPECT_EQ(r.estado, 1);
    // The error names the target path with ".tmp-" and a suffix appended, the file the tool tried
    // to create in the missing directory.
    EXPECT_EQ(r.errores.rfind("no se puede crear " + ruta + ".tmp-", 0), 0u) << r.errores;
    EXPECT_EQ(r.salida, "");
}

TEST(Herramienta, PedirFilasAUnServidor) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "t.safetensors";
    ASSERT_EQ(ejecutar(dir, {"crear", ruta, "--filas", "100", "--ancho", "4", "--semilla", "9"}).estado, 0);
    prueba::ProcesoHijo servidor(ZELVAR_SERVIDOR, {"--fichero", ruta, "--escuchar", "127.0.0.1:0", "--hilos", "1"}, dir.ruta());
    const auto linea = servidor.esperar_linea("servidor listo");
    ASSERT_TRUE(linea) << servidor.salida() << servidor.errores();
    const std::size_t i = linea->find("127.0.0.1:");
    ASSERT_NE(i, std::string::npos);
    const std::string direccion = linea->substr(i, linea->find(';', i) - i);

    // Ids 7, 0, 7 check that the output keeps the requested order and repeats a duplicate id. Each
    // expected row is regenerated from seed 9 with fila_reproducible.
    const Resultado r = ejecutar(dir, {"pedir", direccion, "7", "0", "7"});
    EXPECT_EQ(r.estado, 0) << r.errores;
    std::string esperado = "tabla " + hex16(huella_de(leer_tabla(ruta).cabecera)) + ": 100 filas de 4 B\n";
    for (std::uint64_t id : {7, 0, 7}) {
        std::uint8_t fila[4];
        fila_reproducible(9, id, fila, 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", fila[0], fila[1], fila[2], fila[3]);
        esperado += "fila " + std::to_string(id) + ": " + hex + "\n";
    }
    EXPECT_EQ(r.salida, esperado);
    const Resultado numeros = ejecutar(dir, {"pedir", direccion, "3", "--decodificar"});
    EXPECT_EQ(numeros.estado, 0);
    const std::size_t inicio = numeros.salida.find("\nfila 3: ");
    ASSERT_NE(inicio, std::string::npos) << numeros.salida;
    // 9 skips "\nfila 3: " exactly. What follows must be four finite numbers.
    std::istringstream valores(numeros.salida.substr(inicio + 9));
    int leidos = 0;
    for (double v; valores >> v; ++leidos) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(leidos, 4) << numeros.salida;

    // A socket path with nothing behind it exits 1. A request with no ids, or with a non-numeric
    // id, exits 2.
    const Resultado caido = ejecutar(dir, {"pedir", "unix:" + (dir / "nadie.sock"), "1"});
    EXPECT_EQ(caido.estado, 1);
    EXPECT_EQ(caido.errores, "zelvar pedir: no se puede conectar con " + (dir / "nadie.sock") + ": No such file or directory\n");
    EXPECT_EQ(ejecutar(dir, {"pedir", direccion}).estado, 2);
    EXPECT_EQ(ejecutar(dir, {"pedir", direccion, "x"}).estado, 2);
}

// Con la capacidad por defecto el fichero ocupa 3 GB, casi todos sin escribir: mirarlo no debe
// comprometer esa memoria.
TEST(Herramienta, CacheMuestraLaCabeceraSinTocarLoNoEscrito) {
    const DirectorioTemporal dir(std::filesystem::path("/dev/shm"));
    const std::uint64_t huella = 0xC0FFEE;
    {
        const prueba::VariableDeEntorno dir_cache{"ZELVAR_DIR_CACHE", dir.ruta()};
        CacheFilas c = crear_cache(huella, 16, 16777216);
        // Only the first byte is 1; the other 15 are zero.
        const std::uint8_t fila[16] = {1};
        insertar_fila(c, 5, fila);
        insertar_fila(c, 4000000, fila);
        // Adding 3 hits and 1 miss gives the expected rate: 3 / 4 = 75.0 %.
        sumar_contadores(c, 3, 1);
    }
    const std::string ruta = dir / "zelvar-0000000000c0ffee";
    const Resultado r = ejecutar(dir, {"cache", "0000000000c0ffee", "--dir", dir.ruta()});
    EXPECT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(r.salida, "fichero: " + ruta +
                            "\nhuella: 0000000000c0ffee\nancho: 16 B\nconjuntos: 2097152\ncapacidad: 16777216 filas\n"
                            "presentes: 2 filas\naciertos: 3\nfallos: 1\ntasa de aciertos: 75.0 %\ninsertadas: 2\n");
    struct stat datos {};
    ASSERT_EQ(::stat(ruta.c_str(), &datos), 0);
    // st_blocks counts 512-byte units. Allocated space under 1 MiB shows that neither building nor
    // inspecting the cache filled in its untouched rows.
    EXPECT_LT(datos.st_blocks * 512, 1 << 20);
    // Naming the cache file directly must print the same report as naming its hash with --dir.
    EXPECT_EQ(ejecutar(dir, {"cache", ruta}).salida, r.salida);
    EXPECT_EQ(ejecutar(dir, {"cache", dir / "no-existe"}).estado, 1);
    EXPECT_EQ(ejecutar(dir, {"cache"}).estado, 2);
}

}  // namespace
}  // namespace zelvar
