// El binario bajo carga: muchas conexiones a la vez, lectores lentos, respuestas enormes en
// flujo y la parada limpia con SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "servidor/cliente_prueba.hpp"
#include "servidor/entorno_prueba.hpp"
#include "servidor/proceso_servidor.hpp"

namespace zelvar::prueba {
namespace {

// Lee una respuesta FILAS entera a `ids` y dice si todas sus filas son las que deben.
bool respuesta_correcta(ClientePrueba& c, const TablaMuestra& t, const std::vector<std::uint32_t>& ids) {
    // The header must carry status 0 and a count equal to the ids sent before the ids.size() ×
    // ancho body bytes are read; each row is then compared with the one regenerated from the
    // sample's seed.
    const Respuesta r = c.recibir_respuesta();
    if (r.estado != 0 || r.cuenta != ids.size()) return false;
    const std::vector<std::uint8_t> filas = c.recibir(ids.size() * t.ancho);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::vector<std::uint8_t> esperada = t.fila(ids[i]);
        if (!std::equal(esperada.begin(), esperada.end(), filas.begin() + i * t.ancho)) return false;
    }
    return true;
}

std::vector<std::uint32_t> ids_al_azar(std::mt19937& azar, std::size_t n, std::uint32_t filas) {
    std::vector<std::uint32_t> ids(n);
    // Taking the value modulo the row count keeps every id in range; ids may repeat.
    for (std::uint32_t& id : ids) id = azar() % filas;
    return ids;
}

class ServidorCarga : public ::testing::Test {
protected:
    void SetUp() override {
        // 1000 rows 16 bytes wide, filas_por_trozo 300, seed 21; tabla_.fila regenerates any of
        // these rows for comparison.
        tabla_ = escribir_muestra(directorio_.ruta(), "ple.safetensors", 1000, 16, 300, 21);
    }
    std::unique_ptr<ProcesoServidor> lanzar(const TablaMuestra& t) {
        return std::make_unique<ProcesoServidor>(
            std::vector<std::string>{"--fichero", t.ruta, "--escuchar", "127.0.0.1:0"}, directorio_.ruta());
    }

    DirectorioTemporal directorio_;
    TablaMuestra tabla_;
};

TEST_F(ServidorCarga, DoscientasConexionesAbiertasALaVezConVariasPeticionesCadaUna) {
    auto servidor = lanzar(tabla_);
    const std::uint16_t puerto = servidor->puerto();
    constexpr int CONEXIONES = 200;
    constexpr int HILOS = 4;
    std::vector<std::unique_ptr<ClientePrueba>> clientes;
    // All 200 connections are opened before any thread starts, so they are open at the same time.
    for (int i = 0; i < CONEXIONES; ++i) clientes.push_back(std::make_unique<ClientePrueba>(puerto));

    std::atomic<int> correctas{0};
    std::mutex cerrojo;
    std::vector<std::string> errores;
    std::vector<std::thread> hilos;
    for (int h = 0; h < HILOS; ++h) {
        // h is captured by value so each thread keeps its own index. Thread h serves connections
        // h, h+4, h+8 and so on, with a generator seeded by h so its ids are repeatable.
        hilos.emplace_back([&, h] {
            std::mt19937 azar(static_cast<unsigned>(h));
            try {
                for (int ronda = 0; ronda < 3; ++ronda) {
                    // Primero todas las peticiones de este hilo, luego las respuestas: así las
                    // 200 conexiones tienen a la vez una petición en curso.
                    std::vector<std::vector<std::uint32_t>> pedidos;
                    for (int i = h; i < CONEXIONES; i += HILOS) {
                        // Between 1 and 300 ids per request, each below 1000.
                        pedidos.push_back(ids_al_azar(azar, 1 + azar() % 300, 1000));
                        clientes[static_cast<std::size_t>(i)]->enviar(peticion_filas(pedidos.back()));
                    }
                    std::size_t k = 0;
                    for (int i = h; i < CONEXIONES; i += HILOS) {
                        // pedidos[k] matches this connection because both loops walk the same
                        // stride in the same order.
                        if (respuesta_correcta(*clientes[static_cast<std::size_t>(i)], tabla_, pedidos[k++])) ++correctas;
                    }
                }
            } catch (const std::exception& ex) {
                std::lock_guard<std::mutex> l(cerrojo);
                errores.push_back(ex.what());
            }
        });
    }
    for (std::thread& t : hilos) t.join();
    // The streamed message is built only when the expectation fails, so front() is never read from
    // an empty vector.
    EXPECT_TRUE(errores.empty()) << errores.front();
    // 200 connections × 3 rounds = 600 correct responses.
    EXPECT_EQ(correctas.load(), CONEXIONES * 3);
}

TEST_F(ServidorCarga, UnClienteQueNoLeeSuRespuestaNoFrenaALosDemas) {
    auto servidor = lanzar(tabla_);
    const std::uint16_t puerto = servidor->puerto();
    // 4194304 filas de 16 B: 64 MiB de respuesta, mucho más de lo que cabe en los sockets.
    ClientePrueba lento(puerto);
    // The request alone is 4194304 × 4 bytes = 16 MiB of ids, and neither slow client reads its
    // rows.
    lento.enviar(peticion_filas(std::vector<std::uint32_t>(4194304, 1)));
    ClientePrueba otro_lento(puerto);
    otro_lento.enviar(peticion_filas(std::vector<std::uint32_t>(4194304, 2)));

    // A 5 s receive timeout makes a stalled server fail this client quickly instead of after the
    // default 20 s.
    ClientePrueba agil(puerto, std::chrono::seconds(5));
    std::mt19937 azar(9);
    for (int i = 0; i < 20; ++i) {
        const std::vector<std::uint32_t> ids = ids_al_azar(azar, 500, 1000);
        agil.enviar(peticion_filas(ids));
        ASSERT_TRUE(respuesta_correcta(agil, tabla_, ids)) << "petición " << i;
    }
    // Y el lento sigue con su respuesta pendiente y en orden.
    const Respuesta r = lento.recibir_respuesta();
    EXPECT_EQ(r.estado, 0u);
    EXPECT_EQ(r.cuenta, 4194304u);
}

TEST_F(ServidorCarga, CuatroTebibytesDeRespuestaSalenEnFlujoConMemoriaAcotada) {
    // Rows of 1 MiB: 4194304 ids × 1 MiB = 4 TiB of response.
    constexpr std::uint32_t ANCHO = 1048576;
    // Three rows, filas_por_trozo 0, seed 4.
    const TablaMuestra ancha = escribir_muestra(directorio_.ruta(), "ancha.safetensors", 3, ANCHO, 0, 4);
    auto servidor = lanzar(ancha);
    ClientePrueba c(servidor->puerto());
    std::vector<std::uint32_t> ids(4194304);
    // The ids cycle 0, 1, 2, so position i holds row i % 3, which the check below relies on.
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::uint32_t>(i % 3);
    c.enviar(peticion_filas(ids));
    const Respuesta r = c.recibir_respuesta();
    ASSERT_EQ(r.estado, 0u);
    ASSERT_EQ(r.cuenta, 4194304u);
    std::vector<std::uint8_t> fila(ANCHO);
    // Only the first 64 rows (64 MiB) are read; the client never reads the rest.
    for (std::size_t i = 0; i < 64; ++i) {
        c.recibir_en(fila.data(), ANCHO);
        ASSERT_EQ(fila, ancha.fila(i % 3)) << "posición " << i;
    }
    // 16 MiB de ids, dos bloques de 1 MiB y la tabla proyectada; nada cercano a 4 TiB.
    const std::uint64_t maxima = memoria_maxima(servidor->pid());
    EXPECT_GT(maxima, 0u);
    // 192 << 20 bytes is 192 MiB.
    EXPECT_LT(maxima, std::uint64_t{192} << 20);
    c.cerrar();
    // Cortar a mitad de respuesta es un cierre corriente: el servidor sigue sirviendo a otros.
    ClientePrueba otro(servidor->puerto());
    otro.enviar(peticion_filas({2}));
    EXPECT_TRUE(respuesta_correcta(otro, ancha, {2}));
}

TEST_F(ServidorCarga, SigtermTerminaLaRespuestaEnCursoCierraYSaleConCero) {
    auto servidor = lanzar(tabla_);
    const std::uint16_t puerto = servidor->puerto();
    ClientePrueba ocioso(puerto);
    // A header with operation 1 and count 0, whose reply is read as exactly 40 bytes, leaving this
    // connection with nothing pending.
    ocioso.enviar(cabecera(1, 0));
    ocioso.recibir(40);

    std::vector<std::uint32_t> ids(1048576);
    // 1048576 ids × 16 B = 16 MiB of rows; only the first row is read before the signal.
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::uint32_t>(i % 1000);
    ClientePrueba ocupado(puerto);
    ocupado.enviar(peticion_filas(ids));
    const Respuesta r = ocupado.recibir_respuesta();
    ASSERT_EQ(r.estado, 0u);
    std::vector<std::uint8_t> filas(ids.size() * 16);
    ocupado.recibir_en(filas.data(), 16);  // la respuesta está en marcha

    // The signal is sent after the first row arrived, so the shutdown meets a response already
    // under way.
    servidor->senal(SIGTERM);
    ASSERT_TRUE(servidor->esperar_linea("parada pedida"));
    // The idle connection sees its close right away, while the busy one still delivers all its
    // remaining rows before its close is seen.
    EXPECT_TRUE(ocioso.cerrada_por_el_servidor());
    ocupado.recibir_en(filas.data() + 16, filas.size() - 16);
    // The first, middle and last positions are checked against row ids[i] of the table.
    for (const std::size_t i : {std::size_t{0}, ids.size() / 2, ids.size() - 1}) {
        const std::vector<std::uint8_t> esperada = tabla_.fila(ids[i]);
        EXPECT_TRUE(std::equal(esperada.begin(), esperada.end(), filas.begin() + i * 16)) << i;
    }
    EXPECT_TRUE(ocupado.cerrada_por_el_servidor());
    ocupado.cerrar();
    // The exit code is awaited only after the client has closed its end.
    EXPECT_EQ(servidor->esperar_fin(), 0);
    EXPECT_NE(servidor->salida().find("servidor detenido"), std::string::npos);
    // Constructing a client throws because its connect fails once nothing listens on the port.
    EXPECT_THROW(ClientePrueba{puerto}, std::runtime_error);  // ya no escucha
}

}  // namespace
}  // namespace zelvar::prueba
