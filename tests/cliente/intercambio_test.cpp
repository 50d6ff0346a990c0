/*
 * Tests the client's side of the exchange against a fake peer, ParFalso, reached through a Unix
 * socket in a temporary directory or through a remote address. conectar_lista connects and asks
 * for INFO, and pedir_filas sends a row request and reads the reply. Each table-driven test starts
 * a fresh peer for every case, with a handler that reads the request and writes a chosen header or
 * rows. Each case then checks the return value, ultimo_error, whether the socket is still valid
 * and, for rows, the exact bytes. Any reply the client cannot trust closes the connection, which
 * stays open only while the stream is still in step.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <memory>
#include <string>

#include "ayuda_cliente.hpp"
#include "cliente/intercambio.hpp"
#include "par_falso.hpp"

namespace zelvar {
namespace {

using prueba::ParFalso;
using prueba::Peticion;

// 1000 rows of 16 bytes with fingerprint 0x1234. Later tests compare the width and fingerprint
// against this first accepted table.
const InfoTabla INFO_BASE{1000, 16, 0x3F80, 0, 0x1234};

// Lowering espera_local_ms to 200 makes the stalled-peer case below fail after 200 ms, matching
// its expected message.
std::unique_ptr<Cliente> cliente_para(const ParFalso& par) {
    auto c = nuevo_cliente();
    c->direcciones = {par.direccion()};
    c->espera_local_ms = 200;
    return c;
}

TEST(PedirInfo, LimitesDeLaTabla) {
    prueba::DirectorioTemporal dir;
    struct Caso {
        std::uint64_t filas;
        std::uint32_t ancho;
        const char* error;  // nulo: aceptada
    };
    // Up to 4294967296 rows and 1 to 1048576 bytes per row are accepted, and zero rows is allowed.
    // Zero width, or one past either limit, fails with a message that gives both numbers.
    const Caso casos[] = {
        {4294967296ull, 1048576, nullptr},
        {0, 8, nullptr},
        {10, 0, "INFO no válido (10 filas de 0 B)"},
        {10, 1048577, "INFO no válido (10 filas de 1048577 B)"},
        {4294967297ull, 8, "INFO no válido (4294967297 filas de 8 B)"},
    };
    for (const Caso& k : casos) {
        ParFalso par(dir / "p.sock", ParFalso::tabla({k.filas, k.ancho, 1, 0, 77}));
        auto c = cliente_para(par);
        const bool ok = conectar_lista(*c);
        EXPECT_EQ(ok, k.error == nullptr) << k.filas << " " << k.ancho;
        if (k.error) {
            EXPECT_EQ(c->ultimo_error, k.error);
            // A rejected INFO leaves the client without an open socket.
            EXPECT_FALSE(c->fd.valido());
        } else {
            EXPECT_EQ(c->info.filas, k.filas);
        }
    }
}

TEST(PedirInfo, RespuestasRechazadas) {
    prueba::DirectorioTemporal dir;
    struct Caso {
        const char* nombre;
        std::function<void(int, const Peticion&)> responder;
        const char* error;
    };
    // Each case breaks the INFO reply in a different way: a changed magic value, version 2, a
    // non-OK status (reported by its number, 3), or a correct header followed by a close before
    // the body.
    const Caso casos[] = {
        {"magia", [](int fd, const Peticion& p) {
             CabeceraRespuesta r = respuesta_para(p.cabecera, Estado::OK);
             r.magia = 0x31454C51;
             prueba::enviar_cabecera(fd, r);
         }, "respuesta que no es de zelvar (magia o versión distintas)"},
        {"versión", [](int fd, const Peticion& p) {
             CabeceraRespuesta r = respuesta_para(p.cabecera, Estado::OK);
             r.version = 2;
             prueba::enviar_cabecera(fd, r);
         }, "respuesta que no es de zelvar (magia o versión distintas)"},
        {"estado", [](int fd, const Peticion& p) {
             prueba::enviar_cabecera(fd, respuesta_para(p.cabecera, Estado::OPERACION_DESCONOCIDA));
         }, "el servidor rechaza INFO (estado 3)"},
        {"cierre antes del cuerpo", [](int fd, const Peticion& p) {
             prueba::enviar_cabecera(fd, respuesta_para(p.cabecera, Estado::OK));
         }, "el servidor cerró la conexión"},
    };
    for (const Caso& k : casos) {
        // The handler reads one request and lets the case's responder answer it.
        ParFalso par(dir / "p.sock", [&](int fd, int) {
            Peticion p;
            if (prueba::leer_peticion(fd, p)) k.responder(fd, p);
        });
        auto c = cliente_para(par);
        EXPECT_FALSE(conectar_lista(*c)) << k.nombre;
        EXPECT_EQ(c->ultimo_error, k.error) << k.nombre;
        EXPECT_FALSE(c->fd.valido()) << k.nombre;
    }
}

// Converts the socket's timeout from a timeval to milliseconds. For example, 2 s and 0 µs gives
// 2000.
std::int64_t plazo_ms(int fd, int opcion) {
    timeval tv{};
    socklen_t largo = sizeof tv;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, opcion, &tv, &largo), 0);
    return tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

// A client with default settings uses espera_local_ms (30000) for a Unix socket peer and espera_ms
// (2000) for a remote one, for both the receive and send timeouts.
TEST(PedirInfo, PlazosDelSocketSegunElTransporte) {
    prueba::DirectorioTemporal dir;
    ParFalso local(dir / "p.sock", ParFalso::tabla(INFO_BASE));
    ParFalso remoto(ParFalso::tabla(INFO_BASE));
    auto c = nuevo_cliente();
    c->direcciones = {local.direccion()};
    ASSERT_TRUE(conectar_lista(*c)) << c->ultimo_error;
    EXPECT_EQ(plazo_ms(c->fd.get(), SO_RCVTIMEO), 30000);
    EXPECT_EQ(plazo_ms(c->fd.get(), SO_SNDTIMEO), 30000);
    c = nuevo_cliente();
    c->direcciones = {remoto.direccion()};
    ASSERT_TRUE(conectar_lista(*c)) << c->ultimo_error;
    EXPECT_EQ(plazo_ms(c->fd.get(), SO_RCVTIMEO), 2000);
    EXPECT_EQ(plazo_ms(c->fd.get(), SO_SNDTIMEO), 2000);
}

// La primera tabla aceptada ata al cliente: otra huella, u otro ancho con la misma huella
// (quien llama dimensionó sus búferes con el primero), se rechazan aunque el par esté sano.
TEST(PedirInfo, LaPrimeraTablaAceptadaAtaAlCliente) {
    prueba::DirectorioTemporal dir;
    struct Caso {
        InfoTabla segunda;
        const char* error;
    };
    const Caso casos[] = {
        {{1000, 16, 0x3F80, 0, 0x9999}, "el servidor sirve ahora otra tabla (huella distinta): no se usa"},
        {{1000, 32, 0x3F80, 0, 0x1234}, "el servidor sirve ahora filas de otro ancho (32 B en vez de 16 B): no se usa"},
        {{2000, 16, 0x4000, 0, 0x1234}, nullptr},
    };
    for (const Caso& k : casos) {
        // n counts the peer's connections: the first serves INFO_BASE and the reconnection serves
        // the case's second table.
        ParFalso par(dir / "p.sock", [&](int fd, int n) {
            ParFalso::tabla(n == 0 ? INFO_BASE : k.segunda)(fd, n);
        });
        auto c = cliente_para(par);
        ASSERT_TRUE(conectar_lista(*c));
        // Closing the descriptor forces conectar_lista to reconnect and ask for INFO again.
        c->fd.cerrar();
        EXPECT_EQ(conectar_lista(*c), k.error == nullptr);
        EXPECT_EQ(c->fd.valido(), k.error == nullptr);
        if (k.error) {
            EXPECT_EQ(c->ultimo_error, k.error);
            // After a rejection the client keeps the first table's info.
            EXPECT_EQ(c->info, INFO_BASE);
        } else {
            // Same fingerprint and width are accepted even though the row count and third field
            // changed, and the stored info is replaced.
            EXPECT_EQ(c->info, k.segunda);  // filas y escala del par en uso
        }
    }
}

TEST(PedirFilas, DesenlacesDeUnIntercambio) {
    prueba::DirectorioTemporal dir;
    struct Caso {
        const char* nombre;
        std::function<bool(int, const Peticion&)> responder;
        bool exito;
        const char* error;
        bool sigue_conectado;
        bool por_tiempo;
    };
    const std::uint32_t ancho = INFO_BASE.ancho;
    // In "sin origen", a status SIN_ORIGEN fails the call but keeps the stream in step, so the
    // next request is served on the same connection. The counter is shared through a shared_ptr so
    // a lambda stored in a const array can still change it. A header whose count is one short is
    // reported as "estado 0", because the status itself is OK. In the last case the peer sends a
    // header and then waits, so the client times out, sets por_tiempo and closes.
    const Caso casos[] = {
        {"filas", [=](int fd, const Peticion& p) { return prueba::responder_filas(fd, p, ancho); }, true, "", true, false},
        {"sin origen", [=, veces = std::make_shared<int>(0)](int fd, const Peticion& p) {
             if ((*veces)++ > 0) return prueba::responder_filas(fd, p, ancho);  // la segunda, con filas
             return prueba::enviar_cabecera(fd, respuesta_para(p.cabecera, Estado::SIN_ORIGEN));
         }, false, "el agente local no tiene servidor ni disco para estas filas", true, false},
        {"cuenta distinta", [](int fd, const Peticion& p) {
             CabeceraRespuesta r = respuesta_para(p.cabecera, Estado::OK);
             r.cuenta = p.cabecera.cuenta - 1;
             return prueba::enviar_cabecera(fd, r);
         }, false, "el servidor rechaza la petición (estado 0)", false, false},
        {"estado 5", [](int fd, const Peticion& p) {
             return prueba::enviar_cabecera(fd, respuesta_para(p.cabecera, Estado::FILA_FUERA_DE_TABLA));
         }, false, "el servidor rechaza la petición (estado 5)", false, false},
        {"magia", [](int fd, const Peticion& p) {
             CabeceraRespuesta r = respuesta_para(p.cabecera, Estado::OK);
             r.magia = 0;
             return prueba::enviar_cabecera(fd, r);
         }, false, "respuesta que no es de zelvar (magia o versión distintas)", false, false},
        {"cierre tras la cabecera", [](int fd, const Peticion& p) {
             CabeceraRespuesta r = respuesta_para(p.cabecera, Estado::OK);
             r.cuenta = p.cabecera.cuenta;
             prueba::enviar_cabecera(fd, r);
             return false;
         }, false, "el servidor cerró la conexión", false, false},
        {"parada tras la cabecera", [](int fd, const Peticion& p) {
             CabeceraRespuesta r = respuesta_para(p.cabecera, Estado::OK);
             r.cuenta = p.cabecera.cuenta;
             prueba::enviar_cabecera(fd, r);
             Peticion otra;
             prueba::leer_peticion(fd, otra);  // espera a que el cliente cierre
             return false;
         }, false, "sin respuesta en 200 ms", false, true},
    };
    for (const Caso& k : casos) {
        ParFalso par(dir / "p.sock", ParFalso::con_filas(INFO_BASE, k.responder));
        auto c = cliente_para(par);
        ASSERT_TRUE(conectar_lista(*c)) << c->ultimo_error;
        // Un byte de guarda tras las tres filas: nada se escribe fuera de ellas.
        std::vector<std::uint8_t> filas(3 * ancho + 1, 0xEE);
        // The duplicate id is allowed: the reply must hold three rows in request order, with row 7
        // twice.
        const std::uint32_t ids[] = {7, 7, 3};
        // Reset before each call so the check sees only this call's timeout flag.
        c->por_tiempo = false;
        EXPECT_EQ(pedir_filas(*c, ids, 3, filas.data()), k.exito) << k.nombre;
        // The guard byte after the three rows must be untouched.
        EXPECT_EQ(filas.back(), 0xEE) << k.nombre;
        EXPECT_EQ(c->ultimo_error, k.error) << k.nombre;
        EXPECT_EQ(c->fd.valido(), k.sigue_conectado) << k.nombre;
        EXPECT_EQ(c->por_tiempo, k.por_tiempo) << k.nombre;
        if (k.exito) {
            std::vector<std::uint8_t> esperadas;
            for (std::uint32_t id : {7u, 7u, 3u}) {
                const auto f = prueba::fila_de(id, ancho);
                esperadas.insert(esperadas.end(), f.begin(), f.end());
            }
            filas.pop_back();
            EXPECT_EQ(filas, esperadas);
        }
        if (k.sigue_conectado) {  // el flujo sigue en paso: otra petición funciona sin reconectar
            filas.assign(ancho, 0xEE);
            // ids + 2 points at the single id 3, and conexiones() confirms that no new connection
            // was made.
            EXPECT_TRUE(pedir_filas(*c, ids + 2, 1, filas.data())) << k.nombre;
            EXPECT_EQ(filas, prueba::fila_de(3, ancho)) << k.nombre;
            EXPECT_EQ(par.conexiones(), 1) << k.nombre;
        }
    }
}

}  // namespace
}  // namespace zelvar
