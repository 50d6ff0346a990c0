// La herramienta `zelvar` ejecutada como proceso hijo: salida, errores y estado de salida.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "comun/directorio_temporal.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

// Holds the child's exit code, or -1 when it did not exit normally or could not be launched, plus
// everything it wrote to stdout and stderr.
struct Resultado {
    int estado = -1;
    std::string salida;
    std::string errores;
};

// Reads a whole file in binary. A file that cannot be opened gives an empty string.
std::string contenido(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Ejecuta la herramienta con `argumentos`, con la salida y los errores a ficheros de `dir`.
Resultado ejecutar(const DirectorioTemporal& dir, const std::vector<std::string>& argumentos) {
    // argv[0] is ZELVAR_HERRAMIENTA, which is also the path posix_spawn runs.
    std::vector<std::string> textos{ZELVAR_HERRAMIENTA};
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    // argv points into textos, so textos must stay alive until posix_spawn has returned.
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);
    const std::string salida = dir / "salida", errores = dir / "errores";
    posix_spawn_file_actions_t acciones;
    EXPECT_EQ(posix_spawn_file_actions_init(&acciones), 0);
    // The child's descriptors 1 and 2 go to files truncated on each run, not to pipes. Every call
    // starts from empty output, and the child cannot block on a full pipe while the parent waits.
    EXPECT_EQ(posix_spawn_file_actions_addopen(&acciones, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 0);
    EXPECT_EQ(posix_spawn_file_actions_addopen(&acciones, 2, errores.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 0);
    pid_t pid = -1;
    // Passes the test's own environment, with no spawn attributes.
    const int lanzado = posix_spawn(&pid, argv[0], &acciones, nullptr, argv.data(), environ);
    EXPECT_EQ(posix_spawn_file_actions_destroy(&acciones), 0);
    Resultado r;
    if (lanzado != 0) {
        ADD_FAILURE() << "no se pudo lanzar " << argv[0];
        return r;
    }
    int estado = 0;
    EXPECT_EQ(::waitpid(pid, &estado, 0), pid);
    // Death by a signal maps to -1, so it never matches an expected exit code.
    r.estado = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    r.salida = contenido(salida);
    r.errores = contenido(errores);
    return r;
}

// Formats 16 lowercase hex digits with leading zeros, the form the tool prints for the header
// fingerprint.
std::string hex16(std::uint64_t v) {
    char texto[17];
    std::snprintf(texto, sizeof texto, "%016llx", static_cast<unsigned long long>(v));
    return texto;
}

// 2999 rows at 1000 per chunk give chunks of 1000, 1000 and 999 rows. The create report and the
// info output are checked against values read back with leer_tabla.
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
    // The scale is printed as 0x and four hex digits. Text after the opening parenthesis is not
    // compared, so only the start and the chunk listing at the end are checked.
    char escala[64];
    std::snprintf(escala, sizeof escala, "0x%04x", t.escala);
    std::ostringstream esperado;
    esperado << "fichero: " << ruta << "\nhuella: " << huella << "\nfilas: 2999\nancho: 256\nescala: " << escala;
    esperado << " (";
    EXPECT_EQ(info.salida.substr(0, esperado.str().size()), esperado.str());
    const std::string trozos = "filas por trozo: 1000\ntrozos: 3\n  trozo 0: 1000 filas desde el byte " +
                               std::to_string(t.trozos[0].desplazamiento) + "\n  trozo 1: 1000 filas desde el byte " +
                               std::to_string(t.trozos[1].desplazamiento) + "\n  trozo 2: 999 filas desde el byte " +
                               std::to_string(t.trozos[2].desplazamiento) + "\n";
    ASSERT_GE(info.salida.size(), trozos.size());
    EXPECT_EQ(info.salida.substr(info.salida.size() - trozos.size()), trozos);
}

// Each bad file must make info exit with 1, print exactly one error line and write nothing to
// stdout. A header that parses as an array shows the std::get message unchanged.
TEST(Herramienta, InfoDeUnFicheroNoValido) {
    const DirectorioTemporal dir;
    struct Caso {
        std::string bytes;
        std::string mensaje;
    };
    const std::vector<Caso> casos = {
        {std::string(8, '\0'), "cabecera safetensors no válida\n"},
        {std::string("\x03\0\0\0\0\0\0\0[1]", 11), "std::get: wrong index for variant\n"},
        {std::string("\x02\0\0\0\0\0\0\0{}", 10), "el fichero no parece una tabla PLE (faltan trozos o escala)\n"},
    };
    const std::string ruta = dir / "mala";
    for (const auto& c : casos) {
        std::ofstream(ruta, std::ios::binary) << c.bytes;
        const Resultado r = ejecutar(dir, {"info", ruta});
        EXPECT_EQ(r.estado, 1);
        EXPECT_EQ(r.errores, c.mensaje);
        EXPECT_EQ(r.salida, "");
    }
    const Resultado r = ejecutar(dir, {"info", dir / "no-existe"});
    EXPECT_EQ(r.estado, 1);
    // A missing file reports the open failure together with the system's error text.
    EXPECT_EQ(r.errores, "no se puede abrir " + (dir / "no-existe") + ": No such file or directory\n");
}

// Usage errors exit with 2, distinct from the 1 of runtime failures. Each case fixes only the
// start of stderr.
TEST(Herramienta, ArgumentosMalos) {
    const DirectorioTemporal dir;
    const std::string f = dir / "t";
    const std::string uso_crear = "uso: zelvar crear FICHERO --filas N --ancho A [--filas-por-trozo M] [--semilla S]\n";
    struct Caso {
        std::vector<std::string> argumentos;
        std::string errores;  // comienzo de la salida de errores
    };
    // Numbers must be plain decimal digits that fit in 64 bits, so 12x, -1, +1, an empty value and
    // 2^64 are rejected. 0 is refused for --filas, --ancho and --filas-por-trozo. The
    // --opción=valor form is accepted too.
    const std::vector<Caso> casos = {
        {{}, "uso: zelvar ORDEN [ARGUMENTOS]\n"},
        {{"bla"}, "zelvar: orden desconocida: bla\nuso: zelvar ORDEN"},
        {{"info"}, "zelvar info: falta el fichero\nuso: zelvar info FICHERO\n"},
        {{"info", f, f}, "zelvar info: sobran argumentos\n"},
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
    // No rejected command may create the target file.
    EXPECT_FALSE(std::filesystem::exists(f));

    // ayuda prints the usage to stdout and exits with 0, unlike the usage errors above.
    const Resultado ayuda = ejecutar(dir, {"ayuda"});
    EXPECT_EQ(ayuda.estado, 0);
    EXPECT_EQ(ayuda.salida.rfind("uso: zelvar ORDEN [ARGUMENTOS]\n", 0), 0u);
}

// A create that fails after its arguments parse exits with 1. The error names the temporary path
// beside the target.
TEST(Herramienta, CrearQueFallaSaleConUno) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "no-existe/t";
    const Resultado r = ejecutar(dir, {"crear", ruta, "--filas", "10", "--ancho", "8"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.errores.rfind("no se puede crear " + ruta + ".tmp-", 0), 0u) << r.errores;
    EXPECT_EQ(r.salida, "");
}

}  // namespace
}  // namespace zelvar
