// El punto HTTP de métricas en el mismo proceso: rutas, métodos, límites y plazos.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "metricas/cliente_http.hpp"
#include "metricas/punto_metricas.hpp"

namespace zelvar {
namespace {

using namespace prueba;

// The fixture runs a PuntoMetricas on a loopback port chosen by the system. Its metrics handler
// counts calls in `pedidas`, and its health handler reports the atomic `sano`.
class PuntoPrueba : public ::testing::Test {
protected:
    void SetUp() override { arrancar({}); }

    // Resetting first destroys any running point before a new one is opened, so a test can restart
    // it with other settings. The actual port is read back through direccion(), because the
    // address asks for port 0.
    void arrancar(AjustesPuntoMetricas ajustes) {
        punto.reset();
        auto d = analizar_direccion_metricas("127.0.0.1:0");
        ASSERT_TRUE(d);
        // Each call of the metrics handler bumps `pedidas`, which lets a test prove the handler
        // was never reached.
        ManejadoresMetricas m{[this] {
                                  ++pedidas;
                                  return std::string("zelvar_x 1\n");
                              },
                              [this] { return Salud{sano.load(), "sin servidor"}; }};
        punto = std::make_unique<PuntoMetricas>(abrir_escucha_metricas(*d, "127.0.0.1:0"), std::move(m), ajustes);
        puerto = puerto_de(punto->direccion());
    }

    std::unique_ptr<PuntoMetricas> punto;
    std::uint16_t puerto = 0;
    std::atomic<int> pedidas{0};
    std::atomic<bool> sano{true};
};

// Each case checks the start of the status line, the Connection: close header and the exact body
// after the first blank line. HEAD gets the metrics headers with an empty body. A 5000-byte header
// with no terminator gets 431 instead of waiting for more data.
TEST_F(PuntoPrueba, RespuestasPorRutaYMetodo) {
    struct Caso {
        std::string peticion, inicio, cuerpo;
    };
    const Caso casos[] = {
        {"GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4\r\n",
         "zelvar_x 1\n"},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4\r\n", ""},
        {"GET /salud HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n", "ok\n"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 ", "no existe\n"},
        {"GET /metrics/../x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 ", "no existe\n"},
        {"POST /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 ", "solo GET o HEAD\n"},
        {"DELETE /salud HTTP/1.1\r\n\r\n", "HTTP/1.1 405 ", "solo GET o HEAD\n"},
        {"hola\r\n\r\n", "HTTP/1.1 400 ", "petición no válida\n"},
        {"\x16\x03\x01\x00\x05hello", "HTTP/1.1 400 ", "petición no válida\n"},
        {"GET /metrics HTTP/1.1\r\nX: " + std::string(5000, 'a'), "HTTP/1.1 431 ", "petición demasiado larga\n"},
    };
    // pedir_http reads until the point closes, so each of these responses must end with the point
    // closing the connection.
    for (const Caso& c : casos) {
        const auto r = pedir_http(puerto, c.peticion);
        ASSERT_TRUE(r) << c.peticion;
        EXPECT_EQ(r->substr(0, c.inicio.size()), c.inicio) << c.peticion;
        EXPECT_NE(r->find("Connection: close\r\n"), std::string::npos);
        const std::size_t i = r->find("\r\n\r\n");
        ASSERT_NE(i, std::string::npos) << *r;
        EXPECT_EQ(r->substr(i + 4), c.cuerpo) << c.peticion;
    }
}

// While `sano` is false, /salud answers 503 with the health reason and a newline. As soon as
// `sano` is true it answers ok again, with no restart.
TEST_F(PuntoPrueba, SaludSinServirDa503ConElMotivo) {
    sano = false;
    EXPECT_EQ(get(puerto, "/salud", "503"), "sin servidor\n");
    sano = true;
    EXPECT_EQ(get(puerto, "/salud", "200"), "ok\n");
}

TEST_F(PuntoPrueba, PeticionEnTrozosSeContestaAlCompletarse) {
    const Descriptor fd = conectar_tcp(puerto);
    ASSERT_TRUE(fd.valido());
    // Splitting even between "\r" and "\n" checks that the point keeps reading instead of
    // answering a partial request.
    for (const char* trozo : {"GE", "T /met", "rics HTTP/1.1\r", "\n", "\r\n"}) ASSERT_TRUE(enviar_todo(fd.get(), trozo));
    const auto r = leer_hasta_cierre(fd.get());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->substr(0, 15), "HTTP/1.1 200 OK");
}

// Four slots and a 300 ms deadline make ten idle connections exceed capacity. The real GET is
// still answered once deadlines free slots, and each idle socket is then closed with zero bytes
// sent.
TEST_F(PuntoPrueba, ConexionesLentasSeCortanYLasDemasPasanDespues) {
    AjustesPuntoMetricas a;
    a.max_conexiones = 4;
    a.plazo = ms(300);
    arrancar(a);
    // Ocupan todos los huecos sin mandar nada.
    std::vector<Descriptor> ociosas;
    for (int i = 0; i < 10; ++i) ociosas.push_back(conectar_tcp(puerto));
    // Una petición de verdad espera en la cola hasta que los plazos liberan huecos.
    EXPECT_EQ(get(puerto, "/metrics"), "zelvar_x 1\n");
    // Las ociosas acaban cerradas por el punto, sin respuesta.
    for (const Descriptor& d : ociosas) {
        const auto r = leer_hasta_cierre(d.get());
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, "");
    }
}

// Destroying the point while one connection is idle and another holds half a request must close
// both without a reply. The metrics handler must never be called.
TEST_F(PuntoPrueba, ElDestructorParaConConexionesAbiertas) {
    const Descriptor a = conectar_tcp(puerto);
    const Descriptor b = conectar_tcp(puerto);
    ASSERT_TRUE(enviar_todo(b.get(), "GET /met"));
    punto.reset();
    EXPECT_EQ(leer_hasta_cierre(a.get()), "");
    EXPECT_EQ(leer_hasta_cierre(b.get()), "");
    EXPECT_EQ(pedidas.load(), 0);
}

}  // namespace
}  // namespace zelvar
