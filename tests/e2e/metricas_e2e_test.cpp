// Métricas de punta a punta: servidor y agente reales con --metricas, promtool, un Prometheus
// real que los rasga y entrada hostil en el puerto de métricas.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comun/descriptor.hpp"
#include "comun/formatear.hpp"
#include "apoyo/directorio_temporal.hpp"
#include "apoyo/proceso_hijo.hpp"
#include "apoyo/variable_de_entorno.hpp"
#include "metricas/cliente_http.hpp"
#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/tabla.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

using namespace std::chrono_literals;
using namespace prueba;

// Table geometry and seed shared by escribir_tabla in SetUp and fila_reproducible in pedir;
// because both read these same constants, the regenerated rows always match the file. FILAS also
// bounds the ids the background thread asks for.
constexpr std::uint32_t ANCHO = 64;
constexpr std::uint64_t FILAS = 1000;
constexpr std::uint64_t SEMILLA = 9;

// Tests for execute permission (X_OK), not mere existence; tests use it to skip when promtool or
// prometheus is not installed.
bool existe(const char* ruta) { return ::access(ruta, X_OK) == 0; }

// Un puerto de 127.0.0.1 libre en este momento.
std::uint16_t puerto_libre() {
    // Binding port 0 on loopback lets the kernel pick a port, which getsockname then reads back.
    // The port is only free at this moment, so another process could take it before Prometheus
    // binds it.
    const Descriptor s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof dir;
    // EXPECT rather than ASSERT because the function returns a value; a failure is recorded, but
    // the test goes on with whatever port dir holds.
    EXPECT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
    EXPECT_EQ(::getsockname(s.get(), reinterpret_cast<sockaddr*>(&dir), &largo), 0);
    return ntohs(dir.sin_port);
}

// Memoria residente actual (VmRSS) de `pid`, en KiB; 0 si no se puede leer.
std::uint64_t residente_kib(pid_t pid) {
    // A line looks like "VmRSS:    12345 kB". strtoull skips the spaces after the 6-character
    // prefix and stops at " kB", giving 12345. An unreadable file or a missing line gives 0.
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string linea;
    while (std::getline(f, linea)) {
        if (linea.rfind("VmRSS:", 0) == 0) return std::strtoull(linea.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// Repite `condicion` cada 100 ms hasta que se cumple o pasan `plazo`.
bool esperar(const std::function<bool()>& condicion, std::chrono::milliseconds plazo = 20s) {
    const auto fin = std::chrono::steady_clock::now() + plazo;
    while (std::chrono::steady_clock::now() < fin) {
        if (condicion()) return true;
        std::this_thread::sleep_for(100ms);
    }
    // One last check after the deadline, so a condition that became true during the final 100 ms
    // sleep still counts. With the 20 s default that is about 200 checks.
    return condicion();
}

// El puerto de la línea "métricas en http://127.0.0.1:N/metrics" de un proceso.
std::uint16_t puerto_de_metricas(ProcesoHijo& p) {
    // Returns 0 when the announcement never appears; both callers assert on that 0.
    const auto linea = p.esperar_linea("métricas en http://");
    if (!linea) return 0;
    const std::size_t i = linea->find("http://") + 7;
    return puerto_de(linea->substr(i, linea->find("/metrics") - i));
}

// The fixture owns the temporary directory and, for its whole lifetime, sets ZELVAR_DIR_CACHE to
// that directory and ZELVAR_DEGRADAR to 0. arrancar_servidor must run before arrancar_agente,
// because the agent's arguments need direccion_servidor.
class MetricasE2E : public ::testing::Test {
protected:
    void SetUp() override {
        tabla = dir + "/t.safetensors";
        escribir_tabla(tabla, OpcionesTabla{FILAS, ANCHO, 300, SEMILLA, "ple"});
        // The fingerprint of the table header labels zelvar_info and the cache metrics, and it
        // names the cache for the herramienta command.
        huella = huella_de(leer_tabla(tabla).cabecera);
        socket = dir + "/agente.sock";
    }
    void TearDown() override {
        // Teardown goes client, then agent, then server: each thing is gone before the process it
        // talks to.
        cliente.reset();
        agente.reset();
        servidor.reset();
    }

    void arrancar_servidor() {
        // Both the row port and the metrics port are given as port 0, so the actual ports are
        // learned only from the lines the server prints.
        servidor = std::make_unique<ProcesoHijo>(
            ZELVAR_SERVIDOR_BINARIO,
            std::vector<std::string>{"--fichero", tabla, "--escuchar", "127.0.0.1:0", "--hilos", "2", "--metricas",
                                     "127.0.0.1:0"},
            dir);
        puerto_metricas_servidor = puerto_de_metricas(*servidor);
        const auto linea = servidor->esperar_linea("escuchando en 127.0.0.1:");
        ASSERT_TRUE(linea) << servidor->salida() << servidor->errores();
        const std::size_t i = linea->find("escuchando en ") + 14;
        direccion_servidor = linea->substr(i, linea->find(';', i) - i);
        ASSERT_NE(puerto_metricas_servidor, 0);
    }

    void arrancar_agente(std::vector<std::string> extra = {}) {
        // "--filas 4096" is the row capacity that the herramienta output later reports as
        // zelvar_cache_capacidad_filas.
        std::vector<std::string> a = {"--servidor",    direccion_servidor, "--fichero", tabla,   "--socket",
                                      socket,          "--filas",          "4096",    "--hilos-disco", "2",
                                      "--metricas",    "127.0.0.1:0"};
        // extra goes after the fixed arguments, so a test can pass per-test agent options.
        a.insert(a.end(), extra.begin(), extra.end());
        agente = std::make_unique<ProcesoHijo>(ZELVAR_AGENTE_BINARIO, a, dir);
        puerto_metricas_agente = puerto_de_metricas(*agente);
        ASSERT_NE(puerto_metricas_agente, 0) << agente->salida() << agente->errores();
    }

    // Pide `ids` al agente por libzelvar y comprueba que son las filas del fichero.
    bool pedir(const std::vector<std::int64_t>& ids) {
        // The client is created lazily and then reused. If creation fails, pedir returns false and
        // the next call tries again. The address takes the "unix:" form of the agent's socket
        // path.
        if (!cliente) {
            char razon[512] = "";
            cliente.reset(crear_cliente(("unix:" + socket).c_str(), razon, sizeof razon));
            if (!cliente) return false;
        }
        // destino starts filled with 0xEE, so a position the call never writes holds that filler
        // rather than stale data.
        std::vector<std::uint8_t> destino(ids.size() * ANCHO, 0xEE), fila(ANCHO);
        char texto[512] = "";
        // Any nonzero return counts as failure. texto receives the library's explanation but is
        // not reported.
        if (traer_filas(cliente.get(), ids.data(), ids.size(), 0, 1 << 30, destino.data(), texto, sizeof texto) != 0) {
            return false;
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Each expected row is regenerated from SEMILLA and the id, then compared byte for
            // byte with its slot in destino.
            fila_reproducible(SEMILLA, static_cast<std::uint64_t>(ids[i]), fila.data(), ANCHO);
            if (!std::equal(fila.begin(), fila.end(), destino.begin() + static_cast<std::ptrdiff_t>(i * ANCHO))) return false;
        }
        return true;
    }

    // Pasa `texto` por "promtool check metrics"; la salida de promtool si lo rechaza.
    std::optional<std::string> rechazo_de_promtool(const std::string& texto) {
        const std::string entrada = dir + "/metricas.txt", salida = dir + "/promtool.txt";
        std::ofstream(entrada) << texto;
        // Redirections go through the shell. r is the raw status from std::system, which is what
        // the message reports.
        const int r = std::system(("promtool check metrics < " + entrada + " > " + salida + " 2>&1").c_str());
        std::ifstream f(salida);
        const std::string dicho((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Acceptance needs both a zero status and empty output, so any text promtool prints counts
        // as a rejection.
        if (r == 0 && dicho.empty()) return std::nullopt;
        return "estado " + std::to_string(r) + ": " + dicho;
    }

    // Members are initialised in declaration order: dir reads directorio, and the cache variable
    // reads dir. Moving these lines around would read an unconstructed string.
    const DirectorioTemporal directorio{"/tmp"};
    const std::string dir = directorio.ruta();
    const prueba::VariableDeEntorno cache{"ZELVAR_DIR_CACHE", dir};
    const prueba::VariableDeEntorno degradar{"ZELVAR_DEGRADAR", "0"};
    std::string tabla, socket, direccion_servidor;
    std::uint64_t huella = 0;
    std::uint16_t puerto_metricas_servidor = 0, puerto_metricas_agente = 0;
    std::unique_ptr<ProcesoHijo> servidor, agente;
    // Starts null; pedir fills it and TearDown releases it first, through destruir_cliente.
    std::unique_ptr<Cliente, decltype(&destruir_cliente)> cliente{nullptr, &destruir_cliente};
};

TEST_F(MetricasE2E, PromtoolAceptaLosDosPuntosYLaHerramienta) {
    if (!existe("/usr/bin/promtool")) GTEST_SKIP() << "sin promtool (paquete Debian prometheus)";
    arrancar_servidor();
    arrancar_agente();
    // The first request reaches the server for 3 distinct rows; the repeated id 2 is not fetched
    // twice. The second request is served entirely from cache. That is why the server total is 3
    // and the cache hits are 3.
    ASSERT_TRUE(pedir({1, 2, 3, 2}));
    ASSERT_TRUE(pedir({1, 2, 3}));
    const auto del_agente = get(puerto_metricas_agente, "/metrics");
    const auto del_servidor = get(puerto_metricas_servidor, "/metrics");
    ASSERT_TRUE(del_agente);
    ASSERT_TRUE(del_servidor);
    EXPECT_EQ(rechazo_de_promtool(*del_agente), std::nullopt) << *del_agente;
    EXPECT_EQ(rechazo_de_promtool(*del_servidor), std::nullopt) << *del_servidor;
    // Doubled braces are literal braces in formatear; {:016x} prints the fingerprint as 16
    // zero-padded hex digits.
    EXPECT_NE(del_agente->find(formatear("zelvar_info{{version=\"{}\",huella=\"{:016x}\"}} 1\n", ZELVAR_VERSION, huella)),
              std::string::npos)
        << *del_agente;
    EXPECT_NE(del_servidor->find("zelvar_servidor_filas_total 3\n"), std::string::npos) << *del_servidor;
    EXPECT_EQ(get(puerto_metricas_agente, "/salud"), "ok\n");
    EXPECT_EQ(get(puerto_metricas_servidor, "/salud"), "ok\n");

    // Dumps the cache statistics for this fingerprint in Prometheus format, so the same promtool
    // check applies to the tool's output as well.
    const std::string herramienta = formatear("{} cache {:016x} --dir {} --formato prometheus > {}/cache.prom",
                                              ZELVAR_HERRAMIENTA_BINARIO, huella, dir, dir);
    ASSERT_EQ(std::system(herramienta.c_str()), 0);
    std::ifstream f(dir + "/cache.prom");
    const std::string cache((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rechazo_de_promtool(cache), std::nullopt) << cache;
    EXPECT_NE(cache.find(formatear("zelvar_cache_aciertos_total{{huella=\"{:016x}\"}} 3\n", huella)), std::string::npos)
        << cache;
    EXPECT_NE(cache.find(formatear("zelvar_cache_capacidad_filas{{huella=\"{:016x}\"}} 4096\n", huella)), std::string::npos)
        << cache;
}

// Una acción hostil contra el puerto de métricas; devuelve falso si el punto no contestó ni cerró.
struct CasoHostil {
    const char* nombre;
    std::function<bool(std::uint16_t)> atacar;
};

// True if reading until the peer closes finishes within 15 s; a reply followed by a close, or just
// a close, both count.
bool contesta_o_cierra(int fd) { return leer_hasta_cierre(fd, 15s).has_value(); }

// Each attack returns true when the metrics endpoint either answered or dropped the connection.
// Returning false means it hung.
const CasoHostil CASOS_HOSTILES[] = {
    {"basura",
     [](std::uint16_t p) {
         const Descriptor fd = conectar_tcp(p);
         std::string basura(3000, '\0');
         // The bytes are a fixed sequence that includes NUL: i=0 gives 7, i=1 gives 138.
         for (std::size_t i = 0; i < basura.size(); ++i) basura[i] = static_cast<char>(i * 131 + 7);
         (void)enviar_todo(fd.get(), basura);  // el punto puede cerrar a medio envío
         return contesta_o_cierra(fd.get());
     }},
    {"línea de petición de 1 MiB",
     [](std::uint16_t p) {
         const Descriptor fd = conectar_tcp(p);
         (void)enviar_todo(fd.get(), "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n");
         return contesta_o_cierra(fd.get());
     }},
    {"cliente lento",
     [](std::uint16_t p) {
         const Descriptor fd = conectar_tcp(p);
         // This request is 34 bytes; at 200 ms per byte that is 6.8 s, hence the roughly 7 s in
         // the comment below.
         const std::string peticion = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
         // Un byte cada 200 ms: la petición entera tardaría 7 s; el punto corta antes.
         for (const char c : peticion) {
             // A failed send means the endpoint has already cut the connection, which is the
             // outcome wanted, so it returns true.
             if (!enviar_todo(fd.get(), std::string(1, c))) return true;
             std::this_thread::sleep_for(200ms);
         }
         return contesta_o_cierra(fd.get());
     }},
    {"500 conexiones ociosas",
     [](std::uint16_t p) {
         // The 500 sockets stay open in this vector until the lambda returns, so they are all
         // still pending while the real get runs.
         std::vector<Descriptor> ociosas;
         sockaddr_in d{};
         d.sin_family = AF_INET;
         d.sin_port = htons(p);
         d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         for (int i = 0; i < 500; ++i) {
             Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
             (void)::connect(fd.get(), reinterpret_cast<sockaddr*>(&d), sizeof d);  // sin bloqueo: EINPROGRESS
             ociosas.push_back(std::move(fd));
         }
         // Con todas abiertas, una petición de verdad acaba contestada.
         return get(p, "/metrics").has_value();
     }},
    {"petición cortada a la mitad",
     [](std::uint16_t p) {
         Descriptor fd = conectar_tcp(p);
         (void)enviar_todo(fd.get(), "GET /metr");
         // Closing after half a request must leave the endpoint able to answer the next
         // connection.
         fd.cerrar();
         return get(p, "/salud").has_value();
     }},
};

TEST_F(MetricasE2E, EntradaHostilNoTocaElServicioDeFilasNiLaMemoria) {
    arrancar_servidor();
    arrancar_agente();
    ASSERT_TRUE(pedir({0}));
    ASSERT_TRUE(get(puerto_metricas_agente, "/metrics"));  // primera respuesta: su búfer ya existe
    // The baseline is taken after the first /metrics reply, so allocating that reply's buffer does
    // not count as growth.
    const std::uint64_t antes = residente_kib(agente->pid());
    // Mientras tanto, un cliente pide filas sin parar; todas han de llegar bien.
    std::atomic<bool> parar{false};
    std::atomic<std::uint64_t> peticiones{0}, malas{0};
    // Only this thread calls pedir until join, so the shared cliente is never used from two
    // threads. Ids are id%1000 and (7·id+3)%1000: id=0 asks {0,3}, id=200 asks {200,603}.
    std::thread filas([&] {
        std::int64_t id = 0;
        while (!parar) {
            if (!pedir({id % static_cast<std::int64_t>(FILAS), (id * 7 + 3) % static_cast<std::int64_t>(FILAS)})) ++malas;
            ++peticiones;
            ++id;
        }
    });
    for (const CasoHostil& c : CASOS_HOSTILES) {
        SCOPED_TRACE(c.nombre);
        // After each attack, more than 10 further row requests must complete within esperar's 20
        // s, or the agent is considered stalled.
        const std::uint64_t hechas = peticiones.load();
        EXPECT_TRUE(c.atacar(puerto_metricas_agente));
        EXPECT_TRUE(esperar([&] { return peticiones.load() > hechas + 10; })) << "el agente dejó de servir filas";
        EXPECT_TRUE(get(puerto_metricas_agente, "/salud")) << "el punto no se recupera";
    }
    parar = true;
    filas.join();
    EXPECT_EQ(malas.load(), 0u);
    const std::uint64_t despues = residente_kib(agente->pid());
    // The growth allowed across all five attacks is 8 MiB (8·1024 KiB).
    EXPECT_LT(despues, antes + 8 * 1024) << "VmRSS " << antes << " KiB → " << despues << " KiB";
    const auto texto = get(puerto_metricas_agente, "/metrics");
    ASSERT_TRUE(texto);
    EXPECT_NE(texto->find("zelvar_agente_peticiones_total{estado=\"OK\"}"), std::string::npos);
}

// ---- Prometheus real ----

// Una consulta instantánea a la API HTTP de Prometheus: el valor de la primera serie, si hay.
std::optional<std::string> consultar(std::uint16_t puerto, const std::string& consulta) {
    // Percent-encodes everything except letters, digits and '_'; for example '{' becomes %7B and
    // '"' becomes %22.
    std::string codificada;
    for (const char c : consulta) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            codificada += c;
        } else {
            codificada += formatear("%{:02X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        }
    }
    const auto r = get(puerto, "/api/v1/query?query=" + codificada);
    if (!r) return std::nullopt;
    // Parses the JSON by text search. In "value":[1712.3,"5"] the value is the text between the
    // ,\" after the timestamp and the next quote, here "5". Only the first series is read.
    const std::size_t v = r->find("\"value\":[");
    if (v == std::string::npos) return std::nullopt;
    const std::size_t a = r->find(",\"", v);
    const std::size_t b = r->find('"', a + 2);
    if (a == std::string::npos || b == std::string::npos) return std::nullopt;
    return r->substr(a + 2, b - a - 2);
}

TEST_F(MetricasE2E, PrometheusRealRasgaAgenteYServidor) {
    if (!existe("/usr/bin/prometheus")) GTEST_SKIP() << "sin /usr/bin/prometheus (paquete Debian prometheus)";
    arrancar_servidor();
    arrancar_agente({"--fallos-para-disco", "1", "--reintento-red", "3600"});
    const std::uint16_t puerto_prometheus = puerto_libre();
    const std::string configuracion = dir + "/prometheus.yml";
    // A 1 s scrape interval keeps new values visible well within the 20 s that vale waits.
    std::ofstream(configuracion) << formatear(
        "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
        "scrape_configs:\n"
        "  - job_name: agente\n    static_configs:\n      - targets: ['127.0.0.1:{}']\n"
        "  - job_name: servidor\n    static_configs:\n      - targets: ['127.0.0.1:{}']\n",
        puerto_metricas_agente, puerto_metricas_servidor);
    ProcesoHijo prometheus("/usr/bin/prometheus",
                           {"--config.file=" + configuracion, "--storage.tsdb.path=" + dir + "/datos",
                            formatear("--web.listen-address=127.0.0.1:{}", puerto_prometheus), "--log.level=warn"},
                           dir);
    // Prometheus gets up to 30 s to report ready; on timeout its error output is shown.
    ASSERT_TRUE(esperar([&] { return get(puerto_prometheus, "/-/ready").has_value(); }, 30s)) << prometheus.errores();

    // 5 filas nuevas (del servidor) y las mismas otra vez (aciertos de la caché del cliente).
    ASSERT_TRUE(pedir({10, 11, 12, 13, 14}));
    ASSERT_TRUE(pedir({10, 11, 12, 13, 14}));
    // Polls the query until it equals the expected string exactly. On timeout it reports the last
    // value seen, or "(nada)".
    const auto vale = [&](const std::string& consulta, const std::string& esperado) {
        std::optional<std::string> ultimo;
        const bool si = esperar([&] {
            ultimo = consultar(puerto_prometheus, consulta);
            return ultimo == esperado;
        });
        EXPECT_TRUE(si) << consulta << " = " << ultimo.value_or("(nada)") << ", se esperaba " << esperado;
    };
    // The second, repeated request of five rows accounts for these 5 cache hits; the first
    // accounts for the 5 rows from the server.
    vale("zelvar_cache_aciertos_total{job=\"agente\"}", "5");
    vale("zelvar_agente_filas_total{origen=\"servidor\"}", "5");
    vale("zelvar_agente_filas_total{origen=\"cache\"}", "0");
    vale("zelvar_servidor_filas_total", "5");
    vale("zelvar_agente_modo_disco", "0");
    vale("up{job=\"servidor\"}", "1");

    // Sin servidor, el primer fallo pasa al disco (--fallos-para-disco 1).
    servidor.reset();
    ASSERT_TRUE(pedir({20, 21}));
    vale("zelvar_agente_modo_disco", "1");
    vale("zelvar_agente_filas_total{origen=\"disco\"}", "2");
    vale("up{job=\"servidor\"}", "0");
    // A raw request is used here because a failed connection must yield no value at all.
    EXPECT_FALSE(pedir_http(puerto_metricas_servidor, "GET /salud HTTP/1.1\r\n\r\n").has_value());
    EXPECT_EQ(get(puerto_metricas_agente, "/salud"), "ok\n");  // el fichero sigue sirviendo
}

}  // namespace
}  // namespace zelvar
