// Lectura de peticiones HTTP y de la dirección del punto de métricas (y la opción en los programas).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agente/linea_de_ordenes.hpp"
#include "metricas/direccion_metricas.hpp"
#include "metricas/peticion_http.hpp"
#include "servidor/opciones.hpp"

namespace zelvar {
namespace {

using E = PeticionHttp::Estado;

// Each text must give one of three states. completa means the request line and a blank line have
// arrived. incompleta means the terminator is still missing, which covers the empty input. mala
// means the text can never become valid: no version, a path without a leading slash, HTTP/2.0, a
// doubled space, a lowercase method, an embedded NUL, or a control byte in a header.
TEST(PeticionHttp, TablaDeCasos) {
    struct Caso {
        std::string texto;
        E estado;
        std::string metodo, ruta;
    };
    // The second and third rows show that a query string is cut from ruta and that bare LF endings
    // are accepted like CRLF. The NUL row is built with an explicit length of 26 so the embedded
    // '\0' stays in the string.
    const Caso casos[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", E::completa, "GET", "/metrics"},
        {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", E::completa, "GET", "/metrics"},
        {"HEAD /salud HTTP/1.1\n\n", E::completa, "HEAD", "/salud"},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", E::completa, "POST", "/metrics"},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n", E::incompleta, "", ""},
        {"GET /metr", E::incompleta, "", ""},
        {"", E::incompleta, "", ""},
        {"GET /metrics\r\n\r\n", E::mala, "", ""},
        {"GET metrics HTTP/1.1\r\n\r\n", E::mala, "", ""},
        {"GET /metrics HTTP/2.0\r\n\r\n", E::mala, "", ""},
        {"GET  /metrics HTTP/1.1\r\n\r\n", E::mala, "", ""},
        {"get /metrics HTTP/1.1\r\n\r\n", E::mala, "", ""},
        {"\x16\x03\x01\x02\x00", E::mala, "", ""},  // un saludo TLS
        {std::string("GET /met\0rics HTTP/1.1\r\n\r\n", 26), E::mala, "", ""},
        {"GET /metrics HTTP/1.1\r\nX: \x01\r\n\r\n", E::mala, "", ""},
    };
    for (const Caso& c : casos) {
        const PeticionHttp p = analizar_peticion_http(c.texto);
        EXPECT_EQ(p.estado, c.estado) << c.texto;
        // Method and path are compared only for complete requests; the empty strings in the other
        // rows are never checked.
        if (c.estado == E::completa) {
            EXPECT_EQ(p.metodo, c.metodo) << c.texto;
            EXPECT_EQ(p.ruta, c.ruta) << c.texto;
        }
    }
}

// A valid address needs a nonempty host and a decimal port from 0 to 65535. IPv6 hosts must be
// bracketed, and the brackets are removed from host. Up to five digits with leading zeros are
// accepted ("00080" gives 80). Six digits, a sign, a space, hex, 65536 and an unbracketed
// "::1:9464" are all rejected.
TEST(DireccionMetricas, PuertoDe0A65535YHostObligatorio) {
    struct Caso {
        std::string texto;
        bool vale;
        std::string host;
        unsigned puerto;
    };
    const Caso casos[] = {
        {"127.0.0.1:9464", true, "127.0.0.1", 9464},
        {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"localhost:65535", true, "localhost", 65535},
        {"[::1]:9464", true, "::1", 9464},
        {"[::]:00080", true, "::", 80},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:99999", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:+80", false, "", 0},
        {"127.0.0.1: 80", false, "", 0},
        {"127.0.0.1:0x50", false, "", 0},
        {"127.0.0.1:000080", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":9464", false, "", 0},
        {"9464", false, "", 0},
        {"::1:9464", false, "", 0},
        {"[::1:9464", false, "", 0},
        {"[]:9464", false, "", 0},
    };
    for (const Caso& c : casos) {
        const auto d = analizar_direccion_metricas(c.texto);
        // ASSERT stops the test at the first text whose acceptance is wrong, so later rows do not
        // pile up misleading failures.
        ASSERT_EQ(d.has_value(), c.vale) << c.texto;
        if (d) {
            EXPECT_EQ(d->host, c.host) << c.texto;
            EXPECT_EQ(d->puerto, c.puerto) << c.texto;
        }
    }
}

// Builds an argv-style list with "prog" in slot 0. The pointers borrow from the strings in `a`, so
// the list is usable only while `a` lives.
std::vector<const char*> argumentos(const std::vector<std::string>& a) {
    std::vector<const char*> v{"prog"};
    for (const std::string& s : a) v.push_back(s.c_str());
    return v;
}

// The agent's analizar_ordenes and the server's leer_opciones must reject the same bad --metricas
// values with the same message. A good value is kept as its original text.
TEST(DireccionMetricas, OpcionDeLosDosProgramas) {
    const std::vector<std::string> buenas = {"--metricas", "127.0.0.1:0"};
    // "sinpuerto" has no port separator, "h:8o" has a port that is not all digits, and 70000 is
    // above 65535.
    for (const std::string malo : {"127.0.0.1:70000", "sinpuerto", "h:8o"}) {
        const std::vector<std::string> agente = {"--fichero", "t", "--metricas", malo};
        const auto va = argumentos(agente);
        const AnalisisOrdenes r = analizar_ordenes(static_cast<int>(va.size()), va.data());
        EXPECT_FALSE(r.opciones.has_value());
        EXPECT_EQ(r.error, "valor no válido para --metricas: " + malo + "\n");
        // The server is given a valid --escuchar, so --metricas is the only faulty option it sees.
        const std::vector<std::string> servidor = {"--fichero", "t", "--escuchar", "127.0.0.1:0", "--metricas", malo};
        const auto vs = argumentos(servidor);
        const auto o = leer_opciones(static_cast<int>(vs.size()), vs.data());
        ASSERT_FALSE(o.opciones.has_value());
        EXPECT_EQ(o.error, "valor no válido para --metricas: " + malo + "\n");
    }
    const std::vector<std::string> agente = {"--fichero", "t", "--metricas", "[::1]:9464"};
    const auto va = argumentos(agente);
    const AnalisisOrdenes r = analizar_ordenes(static_cast<int>(va.size()), va.data());
    ASSERT_TRUE(r.opciones.has_value()) << r.error;
    EXPECT_EQ(r.opciones->metricas, "[::1]:9464");
    // The argument count 3 is "prog" plus the two strings. The temporary list lives until the end
    // of the full expression, so the pointers stay valid during the call.
    const AnalisisOrdenes sin = analizar_ordenes(3, argumentos({"--fichero", "t"}).data());
    ASSERT_TRUE(sin.opciones.has_value());
    EXPECT_EQ(sin.opciones->metricas, "");  // nada escucha sin pedirlo
}

}  // namespace
}  // namespace zelvar
