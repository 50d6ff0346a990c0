// La línea de órdenes y los fallos de arranque del binario.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "comun/descriptor.hpp"
#include "servidor/cliente_prueba.hpp"
#include "servidor/entorno_prueba.hpp"
#include "servidor/proceso_servidor.hpp"

namespace zelvar::prueba {
namespace {

// A 10-row table with 8-byte rows. The startup banner later reports it as "10 filas × 8 B".
class ServidorOrdenes : public ::testing::Test {
protected:
    void SetUp() override {
        tabla_ = escribir_muestra(directorio_.ruta(), "ple.safetensors", 10, 8, 0, 1);
    }
    DirectorioTemporal directorio_;
    TablaMuestra tabla_;
};

// Every invalid command line must exit with status 2, write exactly the expected line to stderr
// and leave stdout empty.
TEST_F(ServidorOrdenes, LineasNoValidasDanMensajeEnStderrYEstadoDos) {
    const std::string t = tabla_.ruta;
    struct Caso {
        std::vector<std::string> argumentos;
        std::string mensaje;
    };
    const std::string sin_escucha = "hace falta al menos un --escuchar host:puerto (no hay dirección por omisión)\n";
    const auto direccion_mala = [](const std::string& d) {
        return "dirección no válida para --escuchar: " + d +
               " (se espera host:puerto o [v6]:puerto, con el puerto un número decimal de 0 a 65535)\n";
    };
    // The cases fix the check order: a missing --fichero is reported even when --escuchar is
    // present. --hilos rejects 0 and 1025, and an unknown option such as --puerto prints the usage
    // line with the binary's path.
    const std::vector<Caso> casos = {
        {{}, "hace falta --fichero con la tabla que se sirve\n"},
        {{"--fichero", t}, sin_escucha},
        {{"--escuchar", "127.0.0.1:0"}, "hace falta --fichero con la tabla que se sirve\n"},
        {{"--fichero", t, "--escuchar", "127.0.0.1"}, direccion_mala("127.0.0.1")},
        {{"--fichero", t, "--escuchar", ":7000"}, direccion_mala(":7000")},
        {{"--fichero", t, "--escuchar", "127.0.0.1:"}, direccion_mala("127.0.0.1:")},
        {{"--fichero", t, "--escuchar", "[::1:7000"}, direccion_mala("[::1:7000")},
        {{"--fichero", t, "--escuchar", "127.0.0.1:0", "--hilos", "0"}, "valor no válido para --hilos: 0\n"},
        {{"--fichero", t, "--escuchar", "127.0.0.1:0", "--hilos", "1025"}, "valor no válido para --hilos: 1025\n"},
        {{"--fichero"}, "falta el valor de --fichero\n"},
        {{"--puerto", "7000"},
         std::string("uso: ") + binario_servidor() +
             " --fichero TABLA --escuchar host:puerto [--escuchar host:puerto ...] [--hilos N] [--en-memoria si|no]\n"},
        {{"--fichero", t, "--escuchar", "127.0.0.1:0", "--en-memoria", "1"}, "valor no válido para --en-memoria: 1\n"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.mensaje);
        // The child's stdout and stderr go to files in the fixture's directory.
        ProcesoServidor p(caso.argumentos, directorio_.ruta());
        EXPECT_EQ(p.esperar_fin(), 2);
        EXPECT_EQ(p.errores(), caso.mensaje);
        EXPECT_EQ(p.salida(), "");
    }
}

// Quita la marca de tiempo ("AAAA-MM-DD HH:MM:SS ") de la primera línea.
std::string primer_mensaje(const std::string& salida) {
    // Keeps only the first line. A line longer than 20 characters loses its first 20, the width of
    // "AAAA-MM-DD HH:MM:SS " including the trailing space. Shorter lines are returned whole.
    const std::string linea = salida.substr(0, salida.find('\n'));
    return linea.size() > 20 ? linea.substr(20) : linea;
}

// Failures after the arguments are accepted exit with 1 and log an "ERROR:" line on stdout, not
// stderr.
TEST_F(ServidorOrdenes, FallosDeArranqueSeRegistranComoErrorYSalenConUno) {
    const std::string no_existe = directorio_.ruta() + "/no-existe.safetensors";
    const std::string corto = directorio_.ruta() + "/corto.safetensors";
    // Three bytes are too few for a header, which produces the "cabecera safetensors no válida"
    // case.
    std::ofstream(corto) << "abc";

    // Un puerto ya ocupado por un socket que escucha.
    Descriptor ocupado(socket(AF_INET, SOCK_STREAM, 0));
    // Leaving sin_port at zero lets bind pick a free port. getsockname below reads it back into
    // dir.
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof dir;
    ASSERT_EQ(bind(ocupado.get(), reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
    // The socket stays bound and listening while the Descriptor lives, so the server's own bind on
    // that port fails.
    ASSERT_EQ(listen(ocupado.get(), 1), 0);
    ASSERT_EQ(getsockname(ocupado.get(), reinterpret_cast<sockaddr*>(&dir), &largo), 0);
    const std::string en_uso = "127.0.0.1:" + std::to_string(ntohs(dir.sin_port));

    struct Caso {
        std::vector<std::string> argumentos;
        std::string mensaje;
    };
    // Each expected message ends with the system's error text for the failed call.
    const std::vector<Caso> casos = {
        {{"--fichero", no_existe, "--escuchar", "127.0.0.1:0"},
         "ERROR: no se puede abrir " + no_existe + ": No such file or directory"},
        {{"--fichero", corto, "--escuchar", "127.0.0.1:0"}, "ERROR: cabecera safetensors no válida"},
        {{"--fichero", tabla_.ruta, "--escuchar", en_uso},
         "ERROR: no se puede escuchar en " + en_uso + ": Address already in use"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.mensaje);
        ProcesoServidor p(caso.argumentos, directorio_.ruta());
        EXPECT_EQ(p.esperar_fin(), 1);
        EXPECT_EQ(primer_mensaje(p.salida()), caso.mensaje);
    }
}

// Both addresses use port 0. The banner must list each with the port actually bound, in the order
// given.
TEST_F(ServidorOrdenes, EscuchaEnCadaDireccionYLasNombraConSuPuertoReal) {
    ProcesoServidor p({"--fichero", tabla_.ruta, "--escuchar", "127.0.0.1:0", "--escuchar", "127.0.0.2:0"},
                      directorio_.ruta());
    const std::optional<std::string> linea = p.esperar_linea("servidor listo");
    ASSERT_TRUE(linea);
    std::smatch m;
    // The table's fingerprint is printed as 16 hex digits.
    ASSERT_TRUE(std::regex_search(*linea, m, std::regex(R"(tabla ([0-9a-f]{16}) \(10 filas × 8 B\))")));
    ASSERT_TRUE(std::regex_search(*linea, m, std::regex(R"(escuchando en 127\.0\.0\.1:(\d+), 127\.0\.0\.2:(\d+))")))
        << *linea;
    for (const std::string ip : {"127.0.0.1", "127.0.0.2"}) {
        const std::string puerto = ip == "127.0.0.1" ? m[1].str() : m[2].str();
        Descriptor s(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in d{};
        d.sin_family = AF_INET;
        d.sin_port = htons(static_cast<std::uint16_t>(std::stoul(puerto)));
        ASSERT_EQ(inet_pton(AF_INET, ip.c_str(), &d.sin_addr), 1);
        ASSERT_EQ(connect(s.get(), reinterpret_cast<sockaddr*>(&d), sizeof d), 0) << ip;
        // An INFO request with count 0 is a 16-byte header. The reply is 40 bytes, with the row
        // width in the byte at offset 24.
        const std::vector<std::uint8_t> info = cabecera(1, 0);
        ASSERT_EQ(send(s.get(), info.data(), info.size(), 0), 16);
        std::uint8_t respuesta[40];
        ASSERT_EQ(recv(s.get(), respuesta, sizeof respuesta, MSG_WAITALL), 40) << ip;
        EXPECT_EQ(respuesta[24], 8);  // ancho
    }
}

}  // namespace
}  // namespace zelvar::prueba
