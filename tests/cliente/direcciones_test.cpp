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
    struct Caso {
        const char* direccion;
        bool valida;
        const char* host;
        const char* puerto;
    };
    const Caso casos[] = {
        {"unix:/run/a:b", true, "unix:/run/a:b", ""},
        {"unix:", true, "unix:", ""},
        {"unix", false, "", ""},
        {"", false, "", ""},
        {"nodo1:7000", true, "nodo1", "7000"},
        {"::1:7000", true, "::1", "7000"},
        {"[::1]:7000", true, "::1", "7000"},
        {"[:7000", true, "", "7000"},
        {"nodo:", true, "nodo", ""},
        {"nodo: 7000", true, "nodo", " 7000"},
    };
    for (const Caso& k : casos) {
        auto c = nuevo_cliente();
        EXPECT_EQ(analizar_direccion(*c, k.direccion), k.valida) << k.direccion;
        if (k.valida) {
            EXPECT_EQ(c->host, k.host) << k.direccion;
            EXPECT_EQ(c->puerto, k.puerto) << k.direccion;
        } else {
            EXPECT_EQ(c->ultimo_error, std::string("dirección sin puerto: ") + k.direccion);
        }
    }
}

TEST(Conectar, FallosDeSocketUnix) {
    const std::string sin_fichero = texto_de_error(ENOENT);
    std::string razon;
    EXPECT_EQ(crear_cliente_interno("unix:", razon), nullptr);
    EXPECT_EQ(razon, "no se puede conectar con : " + texto_de_error(ECONNREFUSED));  // ruta vacía: nadie escucha

    const std::string ruta107 = "/" + std::string(106, 'r');
    EXPECT_EQ(crear_cliente_interno(("unix:" + ruta107).c_str(), razon), nullptr);
    EXPECT_EQ(razon, "no se puede conectar con " + ruta107 + ": " + sin_fichero);

    const std::string ruta108 = ruta107 + "x";
    EXPECT_EQ(crear_cliente_interno(("unix:" + ruta108).c_str(), razon), nullptr);
    EXPECT_EQ(razon, "ruta de socket demasiado larga (máximo 107): " + ruta108);
}

TEST(Conectar, ListaQueFallaEnteraReuneLasRazones) {
    std::string razon;
    EXPECT_EQ(crear_cliente_interno("a;;unix:/nada/zelvar.sock;", razon), nullptr);
    EXPECT_EQ(razon, "dirección sin puerto: a; no se puede conectar con /nada/zelvar.sock: " + texto_de_error(ENOENT));
}

TEST(Conectar, TcpRechazadoNombraHostYPuertoSinCorchetes) {
    // Un puerto de 127.0.0.1 sin nadie escuchando: se reserva uno y se suelta.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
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
    EXPECT_EQ(razon, "no se puede conectar con 127.0.0.1:" + puerto + ": " + texto_de_error(ECONNREFUSED));
    EXPECT_EQ(crear_cliente_interno("nodo.invalid:7000", razon), nullptr);
    EXPECT_EQ(razon.rfind("getaddrinfo: ", 0), 0u) << razon;
}

TEST(CrearCliente, DireccionVaciaYBuferesAcotados) {
    for (const char* texto : {static_cast<const char*>(nullptr), "", ";;;"}) {
        char error[64] = "intacto";
        EXPECT_EQ(crear_cliente(texto, error, sizeof error), nullptr);
        EXPECT_STREQ(error, "dirección vacía");
    }
    char corto[8];
    std::memset(corto, 'x', sizeof corto);
    EXPECT_EQ(crear_cliente("", corto, sizeof corto), nullptr);
    EXPECT_EQ(std::string(corto), std::string("dirección vacía").substr(0, 7));
    char intacto[8] = "intacto";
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
    destruir_cliente(publico);
    destruir_cliente(nullptr);
}

}  // namespace
}  // namespace zelvar
