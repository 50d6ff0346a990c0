/*
 * Checks obtener_filas and traer_filas against a fake peer on a Unix socket, a row cache the test
 * creates and fills in the agent's role, a manual clock and captured warnings. Each test builds a
 * connected Cliente through `conectado` and asks for rows through `pedir`. It then checks four
 * things: which ids reach the peer (`registro`), the cache hit and miss counters, which
 * destination rows end up real or zero, and when the client reconnects, returns to its first
 * address or re-attaches the cache.
 */
#include "cliente/obtener_filas.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "apoyo/directorio_cache.hpp"
#include "ayuda_cliente.hpp"
#include "cliente/cache/cache_filas.hpp"
#include "par_falso.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

using prueba::ParFalso;
using prueba::Peticion;

// Ids 0 to 999 are valid rows of INFO.ancho = 16 bytes, as the out-of-range tests show; the caches
// the tests create use INFO.huella so the client accepts them.
const InfoTabla INFO{1000, 16, 0x3F80, 0, 0x5A5A5A5A12345678ull};

// Concatenates the rows the client should deliver; a negative id stands for an all-zero row, so
// {5, -1} gives 32 bytes: fila_de(5) followed by 16 zeros.
std::vector<std::uint8_t> filas_esperadas(std::initializer_list<std::int64_t> ids) {
    std::vector<std::uint8_t> v;
    for (std::int64_t id : ids) {
        const auto f = id < 0 ? std::vector<std::uint8_t>(INFO.ancho, 0) : prueba::fila_de(static_cast<std::uint32_t>(id), INFO.ancho);
        v.insert(v.end(), f.begin(), f.end());
    }
    return v;
}

// Cada prueba tiene su directorio de caché y de sockets, un reloj manual y sus avisos capturados.
class ObtenerFilas : public ::testing::Test {
protected:
    // degradar defaults to true. espera_local_ms = 100 bounds the wait for a reply, which is where
    // the "sin respuesta en 100 ms" error text comes from. EXPECT rather than ASSERT still returns
    // the client if connecting fails.
    std::unique_ptr<Cliente> conectado(const std::vector<std::string>& direcciones, bool degradar = true) {
        auto c = prueba::cliente_de_prueba(direcciones, reloj, avisos);
        c->degradar = degradar;
        c->espera_local_ms = 100;
        EXPECT_TRUE(conectar_lista(*c)) << c->ultimo_error;
        return c;
    }

    int pedir(Cliente& c, std::vector<std::int64_t> ids, std::vector<std::uint8_t>& destino,
              std::int64_t hasta = 1 << 30) {
        // Prefilling with 0xEE makes any byte the client leaves unwritten show up, since every
        // expectation is a real row or zeros.
        destino.assign(ids.size() * INFO.ancho, 0xEE);
        error.clear();
        // The lower bound is always 0; `hasta` bounds ids from above, and the client also clips it
        // to the table.
        return obtener_filas(c, ids.data(), ids.size(), 0, hasta, destino.data(), error);
    }

    // La caché de cada prueba, en un directorio propio del directorio temporal del sistema.
    const prueba::DirectorioCache dir{std::filesystem::temp_directory_path()};
    // Tests advance this clock by hand, so the 5 s, 30 s and 60 s timers are reached with no real
    // waiting.
    prueba::RelojManual reloj;
    prueba::Avisos avisos;
    // Filled only by scripts built with ParFalso::tabla(INFO, &registro); it records how many
    // FILAS requests arrived and the ids of the last one.
    ParFalso::Registro registro;
    std::string error;
};

// An empty list returns 0 at once. In the second call, -1 is negative, 1000 and 5000 are past the
// table, and 7 is not below hasta = 7, so every row is zero. No request is sent and the cache is
// not even consulted, since hits plus misses stay 0.
TEST_F(ObtenerFilas, SinIdsEnRangoNoHayIntercambioNiContadores) {
    CacheFilas agente = crear_cache(INFO.huella, INFO.ancho, 64);
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO, &registro));
    auto c = conectado({par.direccion()});
    // The cache exists before connecting, so it must already be attached; otherwise a zero counter
    // would prove nothing.
    ASSERT_TRUE(c->cache.adjunta());
    std::vector<std::uint8_t> destino;
    EXPECT_EQ(pedir(*c, {}, destino), 0);
    EXPECT_EQ(pedir(*c, {-1, 1000, 5000, 7}, destino, /*hasta=*/7), 0);
    EXPECT_EQ(destino, std::vector<std::uint8_t>(4 * INFO.ancho, 0));
    EXPECT_EQ(registro.peticiones(), 0);
    const ContadoresCache k = leer_contadores(agente);
    EXPECT_EQ(k.aciertos + k.fallos, 0u);
}

// 5 is cached and appears twice, 2 is not. A duplicate id counts once, so there is 1 hit and 1
// miss. Exactly one request goes out, and it carries only id 2.
TEST_F(ObtenerFilas, RepetidosYCacheUnaSolaPeticionPorLoQueFalta) {
    CacheFilas agente = crear_cache(INFO.huella, INFO.ancho, 64);
    insertar_fila(agente, 5, prueba::fila_de(5, INFO.ancho).data());
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO, &registro));
    auto c = conectado({par.direccion()});
    std::vector<std::uint8_t> destino;
    EXPECT_EQ(pedir(*c, {5, 5, 2}, destino), 0);
    EXPECT_EQ(destino, filas_esperadas({5, 5, 2}));
    EXPECT_EQ(registro.peticiones(), 1);
    EXPECT_EQ(registro.ids(), std::vector<std::uint32_t>{2});
    const ContadoresCache k = leer_contadores(agente);
    EXPECT_EQ(k.aciertos, 1u);
    EXPECT_EQ(k.fallos, 1u);
}

TEST_F(ObtenerFilas, MuchosIdsDesordenadosLleganEnOrdenAscendenteYSinRepetir) {
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO, &registro));
    auto c = conectado({par.direccion()});
    std::vector<std::int64_t> ids;
    // 7919 and 997 share no factor, so i from 0 to 996 already covers every residue; the 3000 ids
    // hold all of 0..996 several times each, out of order.
    for (int i = 0; i < 3000; ++i) ids.push_back((i * 7919) % 997);  // repetidos, desordenados
    std::vector<std::uint8_t> destino;
    EXPECT_EQ(pedir(*c, ids, destino), 0);
    const auto pedidos = registro.ids();
    // The request carries each distinct id exactly once, sorted ascending, yet each destination
    // slot below still gets the row for its own position.
    ASSERT_EQ(pedidos.size(), 997u);
    for (std::uint32_t k = 0; k < 997; ++k) EXPECT_EQ(pedidos[k], k);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto f = prueba::fila_de(static_cast<std::uint32_t>(ids[i]), INFO.ancho);
        ASSERT_TRUE(std::equal(f.begin(), f.end(), destino.begin() + i * INFO.ancho)) << i;
    }
}

// hasta = 5000 is clipped to the 1000-row table: 999 is fetched, 1000 becomes zeros.
TEST_F(ObtenerFilas, HastaSeRecortaALaTabla) {
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO, &registro));
    auto c = conectado({par.direccion()});
    std::vector<std::uint8_t> destino;
    EXPECT_EQ(pedir(*c, {999, 1000}, destino, 5000), 0);
    EXPECT_EQ(destino, filas_esperadas({999, -1}));
}

// Every id is cached and the link is closed on purpose. The call still succeeds and the peer sees
// no second connection, so the client does not reconnect when nothing is missing. The 3 hits are
// for the distinct ids 3, 1 and 2.
TEST_F(ObtenerFilas, TodoEnCacheNoNecesitaEnlace) {
    CacheFilas agente = crear_cache(INFO.huella, INFO.ancho, 64);
    for (std::uint32_t id : {1u, 2u, 3u}) insertar_fila(agente, id, prueba::fila_de(id, INFO.ancho).data());
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO, &registro));
    auto c = conectado({par.direccion()}, /*degradar=*/false);
    c->fd.cerrar();
    std::vector<std::uint8_t> destino;
    EXPECT_EQ(pedir(*c, {3, 1, 2, 3}, destino), 0);
    EXPECT_EQ(destino, filas_esperadas({3, 1, 2, 3}));
    EXPECT_EQ(par.conexiones(), 1);
    EXPECT_EQ(leer_contadores(agente).aciertos, 3u);
}

// The first connection answers INFO, then swallows the FILAS request and never replies; later
// connections behave like a healthy table.
TEST_F(ObtenerFilas, TrasUnAgotamientoNoSeReconectaHastaPasados5s) {
    ParFalso par(dir / "a.sock", [&](int fd, int n) {
        if (n > 0) return ParFalso::tabla(INFO, &registro)(fd, n);
        ParFalso::con_filas(INFO, [](int fd2, const Peticion&) {
            Peticion p;
            prueba::leer_peticion(fd2, p);  // no contesta: espera a que el cliente cierre
            return false;
        })(fd, n);
    });
    auto c = conectado({par.direccion()}, /*degradar=*/false);
    std::vector<std::uint8_t> destino;
    // The 100 ms wait runs out: -1, the row zeroed, and a 5 s wait before the next reconnect.
    EXPECT_EQ(pedir(*c, {4}, destino), -1);
    EXPECT_EQ(error, "sin respuesta en 100 ms");
    EXPECT_EQ(destino, std::vector<std::uint8_t>(INFO.ancho, 0));
    reloj.avanzar(segundos(1));
    // Only 1 s later: no reconnect is tried, and the same error is reported again.
    EXPECT_EQ(pedir(*c, {4}, destino), -1);
    EXPECT_EQ(error, "sin respuesta en 100 ms");
    EXPECT_EQ(par.conexiones(), 1);
    reloj.avanzar(segundos(5));
    // 6 s after the failure, the client reconnects (second connection) and gets the row. Nothing
    // is printed because degradar is false.
    EXPECT_EQ(pedir(*c, {4}, destino), 0);
    EXPECT_EQ(destino, filas_esperadas({4}));
    EXPECT_EQ(par.conexiones(), 2);
    EXPECT_EQ(avisos.leer(), "");
}

// The first connection closes without replying. Unlike a timeout, the client reconnects and
// retries within the same call.
TEST_F(ObtenerFilas, SiElParCierraSeReconectaEnLaMismaLlamada) {
    ParFalso par(dir / "a.sock", [&](int fd, int n) {
        if (n > 0) return ParFalso::tabla(INFO, &registro)(fd, n);
        ParFalso::con_filas(INFO, [](int, const Peticion&) { return false; })(fd, n);
    });
    auto c = conectado({par.direccion()}, /*degradar=*/false);
    std::vector<std::uint8_t> destino;
    EXPECT_EQ(pedir(*c, {8, 9}, destino), 0) << error;
    EXPECT_EQ(destino, filas_esperadas({8, 9}));
    EXPECT_EQ(par.conexiones(), 2);
}

// A SIN_ORIGEN status fails the call, but the link stays usable: the next call succeeds over the
// same single connection.
TEST_F(ObtenerFilas, SinOrigenNoReconectaYLaSiguienteUsaElMismoEnlace) {
    int veces = 0;
    ParFalso par(dir / "a.sock", ParFalso::con_filas(INFO, [&](int fd, const Peticion& p) {
        if (veces++ == 0) return prueba::enviar_cabecera(fd, respuesta_para(p.cabecera, Estado::SIN_ORIGEN));
        return prueba::responder_filas(fd, p, INFO.ancho);
    }));
    auto c = conectado({par.direccion()}, /*degradar=*/false);
    std::vector<std::uint8_t> destino;
    EXPECT_EQ(pedir(*c, {1}, destino), -1);
    EXPECT_EQ(error, "el agente local no tiene servidor ni disco para estas filas");
    EXPECT_EQ(pedir(*c, {1}, destino), 0);
    EXPECT_EQ(destino, filas_esperadas({1}));
    EXPECT_EQ(par.conexiones(), 1);
}

// The socket file is gone and the link is closed. Without degradation the call fails, and even the
// cached id 5 is zeroed rather than delivered. degradado stays false and no warning is printed.
TEST_F(ObtenerFilas, SinDegradarFallaConTodoACeros) {
    CacheFilas agente = crear_cache(INFO.huella, INFO.ancho, 64);
    insertar_fila(agente, 5, prueba::fila_de(5, INFO.ancho).data());
    auto par = std::make_unique<ParFalso>(dir / "a.sock", ParFalso::tabla(INFO));
    auto c = conectado({par->direccion()}, /*degradar=*/false);
    par.reset();
    c->fd.cerrar();
    std::vector<std::uint8_t> destino;
    EXPECT_EQ(pedir(*c, {5, 6}, destino), -1);
    EXPECT_EQ(destino, std::vector<std::uint8_t>(2 * INFO.ancho, 0));
    // rfind(..., 0) == 0 checks that the error starts with the connect-failure text for this path.
    EXPECT_EQ(error.rfind("no se puede conectar con " + (dir / "a.sock"), 0), 0u) << error;
    EXPECT_FALSE(c->degradado);
    EXPECT_EQ(avisos.leer(), "");
}

// Un par que corta la respuesta a mitad de las filas: ninguna fila a medias llega al destino,
// tanto si la pedida tenía aciertos (la respuesta pasa por un búfer aparte) como si no (va
// directa al área de las filas), con y sin degradar.
TEST_F(ObtenerFilas, RespuestaCortadaNoDejaFilasAMedias) {
    // Id 5 is cached so that the second request has one hit; the first has none.
    CacheFilas agente = crear_cache(INFO.huella, INFO.ancho, 64);
    insertar_fila(agente, 5, prueba::fila_de(5, INFO.ancho).data());
    ParFalso par(dir / "a.sock", ParFalso::con_filas(INFO, [](int fd, const Peticion& p) {
        CabeceraRespuesta r = respuesta_para(p.cabecera, Estado::OK);
        r.cuenta = p.cabecera.cuenta;
        const auto f = prueba::fila_de(p.ids.front(), INFO.ancho);
        (void)(prueba::enviar_cabecera(fd, r) && prueba::escribir_todo(fd, f.data(), f.size()));
        return false;  // la primera fila entera y nada más
    }));
    // Each mode gets a fresh client. Degrading turns the truncated reply into a return of 0
    // instead of -1, but the rows that were not cached are zero either way.
    for (const bool degradar : {true, false}) {
        SCOPED_TRACE(degradar ? "degradando" : "sin degradar");
        auto c = conectado({par.direccion()}, degradar);
        std::vector<std::uint8_t> destino;
        EXPECT_EQ(pedir(*c, {7, 8, 9}, destino), degradar ? 0 : -1);
        EXPECT_EQ(destino, std::vector<std::uint8_t>(3 * INFO.ancho, 0));
        EXPECT_EQ(pedir(*c, {9, 5, 8}, destino), degradar ? 0 : -1);
        // With degradation only the cached row 5 survives; without it, nothing is delivered.
        EXPECT_EQ(destino, degradar ? filas_esperadas({-1, 5, -1}) : std::vector<std::uint8_t>(3 * INFO.ancho, 0));
    }
}

// Quita la marca de tiempo "AAAA-MM-DD HH:MM:SS " de cada línea.
std::string sin_marcas(const std::string& texto) {
    // Each line must be at least 20 characters, with '-' at index 4 and a space at index 19; the
    // first 20 characters are dropped and the newline is put back. Empty input gives empty output.
    std::string salida;
    std::size_t i = 0;
    while (i < texto.size()) {
        const std::size_t fin = texto.find('\n', i);
        const std::string linea = texto.substr(i, fin - i);
        EXPECT_GE(linea.size(), 20u);
        EXPECT_EQ(linea[4], '-');
        EXPECT_EQ(linea[19], ' ');
        salida += linea.substr(20) + "\n";
        i = fin + 1;
    }
    return salida;
}

// The peer goes away with degradar on. The first degraded call starts a period and prints one
// warning with its cause. Later degraded calls add to the call and row counters silently. The
// first successful call after the peer returns prints the recovery summary and resets both
// counters.
TEST_F(ObtenerFilas, TramoDegradadoAvisaAlEmpezarYAlTerminar) {
    const std::string ruta = dir / "a.sock";
    CacheFilas agente = crear_cache(INFO.huella, INFO.ancho, 64);
    insertar_fila(agente, 1, prueba::fila_de(1, INFO.ancho).data());
    auto par = std::make_unique<ParFalso>(ruta, ParFalso::tabla(INFO));
    auto c = conectado({par->direccion()});
    par.reset();
    const std::string caida = "no se puede conectar con " + ruta + ": No such file or directory";
    std::vector<std::uint8_t> destino;
    c->fd.cerrar();
    // Id 1 comes from the cache; 10 to 13 are filled with zeros, and the call still returns 0.
    EXPECT_EQ(pedir(*c, {1, 10, 11, 12, 13}, destino), 0);  // faltan 4
    EXPECT_EQ(destino, filas_esperadas({1, -1, -1, -1, -1}));
    EXPECT_EQ(sin_marcas(avisos.leer()),
              "zelvar: servidor unix:" + ruta + " sin respuesta (" + caida +
                  "); se sigue con ceros en la PLE y se reintenta cada 5 s\n");
    reloj.avanzar(segundos(1));  // el agente sigue sin estar: la reconexión falla en el acto
    EXPECT_EQ(pedir(*c, {20, 21, 22, 23, 1}, destino), 0);  // faltan 4
    reloj.avanzar(segundos(1));
    EXPECT_EQ(pedir(*c, {30, 30, 31, 31}, destino), 0);  // faltan 2 distintas
    EXPECT_EQ(avisos.leer(), "");
    // 3 degraded calls, and 4 + 4 + 2 = 10 zero-filled rows, counting each distinct id once.
    EXPECT_EQ(c->llamadas_degradadas, 3u);
    EXPECT_EQ(c->filas_rellenadas, 10u);
    EXPECT_EQ(pedir(*c, {1}, destino), 0);  // todo en caché: ni acaba ni alarga el tramo
    EXPECT_TRUE(c->degradado);
    par = std::make_unique<ParFalso>(ruta, ParFalso::tabla(INFO));
    // 1 + 1 + 10.7 = 12.7 s since the period began; the recovery message truncates this to 12 s.
    reloj.avanzar(ms(10700));  // 12,7 s desde el comienzo del tramo
    EXPECT_EQ(pedir(*c, {40}, destino), 0);
    EXPECT_EQ(destino, filas_esperadas({40}));
    EXPECT_EQ(sin_marcas(avisos.leer()), "zelvar: servidor recuperado tras 12 s; 3 pasos y 10 filas fueron con ceros\n");
    EXPECT_FALSE(c->degradado);
    EXPECT_EQ(c->llamadas_degradadas, 0u);
    EXPECT_EQ(c->filas_rellenadas, 0u);
}

// The reminder needs strictly more than 60 s. At 30 s nothing is printed; at 61 s it comes,
// counting 3 degraded calls. Exactly 60 s after that reminder there is again nothing.
TEST_F(ObtenerFilas, RecordatorioSoloPasadosMasDe60s) {
    auto par = std::make_unique<ParFalso>(dir / "a.sock", ParFalso::tabla(INFO));
    auto c = conectado({par->direccion()});
    par.reset();
    c->fd.cerrar();
    std::vector<std::uint8_t> destino;
    EXPECT_EQ(pedir(*c, {9, 9, 9}, destino), 0);
    // {9, 9, 9} fills only 1 row, because duplicates count once.
    EXPECT_EQ(c->filas_rellenadas, 1u);
    (void)avisos.leer();
    reloj.avanzar(segundos(30));
    EXPECT_EQ(pedir(*c, {9}, destino), 0);
    EXPECT_EQ(avisos.leer(), "");
    reloj.avanzar(segundos(31));
    EXPECT_EQ(pedir(*c, {9}, destino), 0);
    const std::string recordatorio = sin_marcas(avisos.leer());
    EXPECT_EQ(recordatorio.rfind("zelvar: sigue sin servidor desde hace 61 s: 3 pasos con ceros (", 0), 0u)
        << recordatorio;
    reloj.avanzar(segundos(60));  // justo 60 s tras el último aviso: nada
    EXPECT_EQ(pedir(*c, {9}, destino), 0);
    EXPECT_EQ(avisos.leer(), "");
}

// uno.sock does not exist at connect time, so the client settles on the second address (index 1).
// After 29 s it stays there. At 30 s it tries the first again, switches to index 0, and the
// request is served there.
TEST_F(ObtenerFilas, VuelveALaPrimeraDireccionCada30s) {
    const std::string primera = dir / "uno.sock";
    ParFalso segunda(dir / "dos.sock", ParFalso::tabla(INFO));
    auto c = conectado({"unix:" + primera, segunda.direccion()});
    EXPECT_EQ(c->indice_direccion, 1u);
    ParFalso uno(primera, ParFalso::tabla(INFO, &registro));
    std::vector<std::uint8_t> destino;
    reloj.avanzar(segundos(29));
    EXPECT_EQ(pedir(*c, {2}, destino), 0);
    EXPECT_EQ(c->indice_direccion, 1u);
    EXPECT_EQ(uno.conexiones(), 0);
    reloj.avanzar(segundos(1));
    EXPECT_EQ(pedir(*c, {2}, destino), 0);
    EXPECT_EQ(c->indice_direccion, 0u);
    EXPECT_EQ(uno.conexiones(), 1);
    EXPECT_EQ(registro.peticiones(), 1);
    EXPECT_EQ(destino, filas_esperadas({2}));
}

// If the retry of the first address fails, the client keeps its index, host and last error from
// before, and serves the request over its existing link to the second.
TEST_F(ObtenerFilas, VueltaFallidaDejaElClienteComoEstaba) {
    ParFalso segunda(dir / "dos.sock", ParFalso::tabla(INFO, &registro));
    auto c = conectado({"unix:" + (dir / "uno.sock"), segunda.direccion()});
    const std::string error_previo = c->ultimo_error;
    reloj.avanzar(segundos(30));
    std::vector<std::uint8_t> destino;
    EXPECT_EQ(pedir(*c, {3}, destino), 0);
    EXPECT_EQ(c->indice_direccion, 1u);
    EXPECT_EQ(c->host, "unix:" + (dir / "dos.sock"));
    EXPECT_EQ(c->ultimo_error, error_previo);
    EXPECT_EQ(registro.peticiones(), 1);
    EXPECT_EQ(segunda.conexiones(), 1);
}

// The cache is created only after connecting, and the client checks for it on the same 30 s
// cadence. At 29 s id 7 still goes to the peer; at 30 s it attaches and serves 7 locally.
// Replacing the file with a 1024-entry cache is picked up 30 s later.
TEST_F(ObtenerFilas, SigueLaCacheCuandoElAgenteLaSustituye) {
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO, &registro));
    auto c = conectado({par.direccion()});
    EXPECT_FALSE(c->cache.adjunta());  // aún no hay fichero
    CacheFilas agente = crear_cache(INFO.huella, INFO.ancho, 64);
    insertar_fila(agente, 7, prueba::fila_de(7, INFO.ancho).data());
    std::vector<std::uint8_t> destino;
    reloj.avanzar(segundos(29));
    EXPECT_EQ(pedir(*c, {7}, destino), 0);
    EXPECT_FALSE(c->cache.adjunta());
    reloj.avanzar(segundos(1));
    EXPECT_EQ(pedir(*c, {7}, destino), 0);
    EXPECT_TRUE(c->cache.adjunta());
    EXPECT_EQ(registro.peticiones(), 1);

    // El agente vuelve con otra capacidad: otro fichero (otro inodo) en la misma ruta.
    soltar_cache(agente);
    agente = crear_cache(INFO.huella, INFO.ancho, 1024);
    insertar_fila(agente, 8, prueba::fila_de(8, INFO.ancho).data());
    reloj.avanzar(segundos(30));
    EXPECT_EQ(pedir(*c, {8}, destino), 0);
    EXPECT_EQ(destino, filas_esperadas({8}));
    // A matching set count shows the client mapped the new file rather than keeping the old one.
    EXPECT_EQ(c->cache.num_conjuntos, agente.num_conjuntos);
    EXPECT_EQ(registro.peticiones(), 1);
}

// Same huella but width 32 against the table's 16, so the client does not attach it.
TEST_F(ObtenerFilas, NoSeAdjuntaUnaCacheDeOtroAncho) {
    CacheFilas agente = crear_cache(INFO.huella, 32, 64);
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO));
    auto c = conectado({par.direccion()});
    EXPECT_FALSE(c->cache.adjunta());
}

TEST_F(ObtenerFilas, TraerFilasCopiaElErrorAcotado) {
    auto par = std::make_unique<ParFalso>(dir / "a.sock", ParFalso::tabla(INFO));
    auto c = conectado({par->direccion()}, /*degradar=*/false);
    par.reset();
    c->fd.cerrar();
    const std::int64_t ids[] = {1, 2};
    std::vector<std::uint8_t> destino(2 * INFO.ancho, 0xEE);
    // Prefilled with 'x' so the check below shows that traer_filas writes the terminator itself.
    char error16[16];
    std::memset(error16, 'x', sizeof error16);
    EXPECT_EQ(traer_filas(c.get(), ids, 2, 0, 1000, destino.data(), error16, sizeof error16), -1);
    // A 16-byte buffer receives 15 characters of the message and a terminating NUL.
    EXPECT_EQ(std::string(error16), std::string("no se puede conectar con ").substr(0, 15));
    EXPECT_EQ(destino, std::vector<std::uint8_t>(2 * INFO.ancho, 0));
}

}  // namespace
}  // namespace zelvar
