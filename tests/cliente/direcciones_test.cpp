/*
 * Tests how one client address is split into host and port, and how client creation walks a
 * semicolon-separated list of addresses. analizar_direccion writes its error into ultimo_error.
 * crear_cliente_interno tries each address in turn and gathers the reasons when none connects. The
 * public crear_cliente and info_tabla add bounded error buffers and handling of null pointers. A
 * fake peer on a Unix socket supplies the one address that answers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ayuda_cliente.hpp"
#include "cliente/conexion.hpp"
#include "comun/errores.hpp"
#include "par_falso.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

TEST(AnalizarDireccion, FormasDeDireccion) {
    constexpr const char* SIN_PUERTO = "dirección sin puerto: ";
    // The port must be decimal digits worth 0 to 65535: empty, spaced, signed, exponent and named
    // ports are refused. So is 4294967297, which is 1 modulo 2^32.
    constexpr const char* MAL_PUERTO = "puerto no válido (un número de 0 a 65535): ";
    struct Caso {
        const char* direccion;
        const char* error;  // nullptr si es válida
        const char* host;
        const char* puerto;
    };
    // A unix: prefix keeps the whole text, colons included, as the host with no port. Otherwise
    // the split is at the last colon, so ::1:7000 gives ::1. Brackets around the host are dropped,
    // and leading zeros stay in the port text.
    const Caso casos[] = {
        {"unix:/run/a:b", nullptr, "unix:/run/a:b", ""},
        {"unix:", nullptr, "unix:", ""},
        {"unix", SIN_PUERTO, "", ""},
        {"", SIN_PUERTO, "", ""},
        {"nodo1:7000", nullptr, "nodo1", "7000"},
        {"::1:7000", nullptr, "::1", "7000"},
        {"[::1]:7000", nullptr, "::1", "7000"},
        {"[:7000", nullptr, "", "7000"},
        {"nodo:0", nullptr, "nodo", "0"},
        {"nodo:65535", nullptr, "nodo", "65535"},
        {"nodo:007", nullptr, "nodo", "007"},
        // El puerto es un número decimal de 0 a 65535: nada de dar la vuelta ni de nombres.
        {"nodo:", MAL_PUERTO, "", ""},
        {"nodo: 7000", MAL_PUERTO, "", ""},
        {"nodo:7000 ", MAL_PUERTO, "", ""},
        {"127.0.0.1:99999", MAL_PUERTO, "", ""},
        {"127.0.0.1:65536", MAL_PUERTO, "", ""},
        {"127.0.0.1:4294967297", MAL_PUERTO, "", ""},
        {"127.0.0.1:-1", MAL_PUERTO, "", ""},
        {"127.0.0.1:+1", MAL_PUERTO, "", ""},
        {"127.0.0.1:abc", MAL_PUERTO, "", ""},
        {"127.0.0.1:1e3", MAL_PUERTO, "", ""},
        {"127.0.0.1:http", MAL_PUERTO, "", ""},
        {"[::1]:99999", MAL_PUERTO, "", ""},
    };
    for (const Caso& k : casos) {
        // A fresh client per case, so ultimo_error never carries over from an earlier case.
        auto c = nuevo_cliente();
        EXPECT_EQ(analizar_direccion(*c, k.direccion), k.error == nullptr) << k.direccion;
        if (k.error == nullptr) {
            EXPECT_EQ(c->host, k.host) << k.direccion;
            EXPECT_EQ(c->puerto, k.puerto) << k.direccion;
        } else {
            // The message is the fixed prefix followed by the whole address as given.
            EXPECT_EQ(c->ultimo_error, std::string(k.error) + k.direccion);
        }
    }
}

// Un puerto que no vale es un error de dirección al crear el cliente: no se resuelve nada.
TEST(Conectar, PuertoFueraDeRangoNoDaLaVuelta) {
    std::string razon;
    // The port is rejected while the address is parsed, so nothing is resolved or connected.
    EXPECT_EQ(crear_cliente_interno("127.0.0.1:99999", razon), nullptr);
    EXPECT_EQ(razon, "puerto no válido (un número de 0 a 65535): 127.0.0.1:99999");
}

TEST(Conectar, FallosDeSocketUnix) {
    const std::string sin_fichero = texto_de_error(ENOENT);
    std::string razon;
    EXPECT_EQ(crear_cliente_interno("unix:", razon), nullptr);
    EXPECT_EQ(razon, "no se puede conectar con : " + texto_de_error(ECONNREFUSED));  // ruta vacía: nadie escucha

    // 107 bytes is the longest path that fits sun_path with its terminator. It passes the length
    // check and fails only because the file is missing, while 108 bytes is rejected before any
    // connect.
    const std::string ruta107 = "/" + std::string(106, 'r');
    EXPECT_EQ(crear_cliente_interno(("unix:" + ruta107).c_str(), razon), nullptr);
    EXPECT_EQ(razon, "no se puede conectar con " + ruta107 + ": " + sin_fichero);

    const std::string ruta108 = ruta107 + "x";
    EXPECT_EQ(crear_cliente_interno(("unix:" + ruta108).c_str(), razon), nullptr);
    EXPECT_EQ(razon, "ruta de socket demasiado larga (máximo 107): " + ruta108);
}

TEST(Conectar, ListaQueFallaEnteraReuneLasRazones) {
    std::string razon;
    // Empty entries are skipped. Each failing address adds its own reason, and the reasons are
    // joined with "; " in list order.
    EXPECT_EQ(crear_cliente_interno("a;;unix:/nada/zelvar.sock;", razon), nullptr);
    EXPECT_EQ(razon, "dirección sin puerto: a; no se puede conectar con /nada/zelvar.sock: " + texto_de_error(ENOENT));
}

TEST(Conectar, TcpRechazadoNombraHostYPuertoSinCorchetes) {
    // Un puerto de 127.0.0.1 sin nadie escuchando: se reserva uno y se suelta.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel pick a free loopback port, and getsockname reads it back. Closing the
    // socket releases the port, so a connect there is refused.
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
    socklen_t largo = sizeof dir;
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&dir), &largo), 0);
    const std::string puerto = std::to_string(ntohs(dir.sin_port));
    ::close(s);
    std::string razon;
    EXPECT_EQ(crear_cliente_interno(("[127.0.0.1]:" + puerto).c_str(), razon), nullptr);
    // The host was given in brackets, but the message shows it without them.
    EXPECT_EQ(razon, "no se puede conectar con 127.0.0.1:" + puerto + ": " + texto_de_error(ECONNREFUSED));
    // Names under .invalid never resolve, so the reason comes from getaddrinfo.
    EXPECT_EQ(crear_cliente_interno("nodo.invalid:7000", razon), nullptr);
    EXPECT_EQ(razon.rfind("getaddrinfo: ", 0), 0u) << razon;
}

TEST(CrearCliente, DireccionVaciaYBuferesAcotados) {
    // A null list, an empty list and a list of only separators all give the empty-address error.
    for (const char* texto : {static_cast<const char*>(nullptr), "", ";;;"}) {
        char error[64] = "intacto";
        EXPECT_EQ(crear_cliente(texto, error, sizeof error), nullptr);
        EXPECT_STREQ(error, "dirección vacía");
    }
    char corto[8];
    std::memset(corto, 'x', sizeof corto);
    EXPECT_EQ(crear_cliente("", corto, sizeof corto), nullptr);
    // An 8-byte buffer gets the first 7 bytes of the message plus its terminator.
    EXPECT_EQ(std::string(corto), std::string("dirección vacía").substr(0, 7));
    char intacto[8] = "intacto";
    // A size of 0 or less leaves the buffer untouched, and a null buffer is accepted.
    EXPECT_EQ(crear_cliente("", intacto, 0), nullptr);
    EXPECT_EQ(crear_cliente("", intacto, -3), nullptr);
    EXPECT_STREQ(intacto, "intacto");
    EXPECT_EQ(crear_cliente("", nullptr, 64), nullptr);
}

TEST(CrearCliente, ConectaConLaPrimeraDireccionQueContesta) {
    prueba::DirectorioTemporal dir;
    const InfoTabla info{1000, 256, 0x3F80, 0, 0xABCDEF};
    prueba::ParFalso par(dir / "p.sock", prueba::ParFalso::tabla(info));
    std::string razon;
    // The unparseable a stays in the list while empty entries are dropped. So the list holds a and
    // the peer, and the client connects through index 1 with the peer's table info.
    auto c = crear_cliente_interno(("a;;" + par.direccion() + ";").c_str(), razon);
    ASSERT_NE(c, nullptr) << razon;
    EXPECT_EQ(c->direcciones.size(), 2u);
    EXPECT_EQ(c->indice_direccion, 1u);
    EXPECT_EQ(c->info, info);

    Cliente* publico = crear_cliente(par.direccion().c_str(), nullptr, 0);
    ASSERT_NE(publico, nullptr);
    std::uint64_t filas = 0, huella = 0;
    std::uint32_t ancho = 0;
    std::uint16_t escala = 0;
    EXPECT_EQ(info_tabla(publico, &filas, &ancho, &escala, &huella), 0);
    EXPECT_EQ(filas, 1000u);
    EXPECT_EQ(ancho, 256u);
    EXPECT_EQ(escala, 0x3F80);
    EXPECT_EQ(huella, 0xABCDEFu);
    // Null outputs are skipped, and the call still returns 0.
    EXPECT_EQ(info_tabla(publico, nullptr, nullptr, nullptr, nullptr), 0);
    // Sin Cliente: -1, y las salidas quedan como estaban.
    filas = huella = 7;
    ancho = 7;
    escala = 7;
    // Without a client the call returns -1 and writes none of its outputs.
    EXPECT_EQ(info_tabla(nullptr, &filas, &ancho, &escala, &huella), -1);
    EXPECT_EQ(filas, 7u);
    EXPECT_EQ(ancho, 7u);
    EXPECT_EQ(escala, 7);
    EXPECT_EQ(huella, 7u);
    destruir_cliente(publico);
    // Destroying a null client is accepted.
    destruir_cliente(nullptr);
}

}  // namespace
}  // namespace zelvar
