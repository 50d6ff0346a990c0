// El agente de punta a punta: procesos reales de servidor y agente, y esta prueba como cliente.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "comun/descriptor.hpp"
#include "comun/formatear.hpp"
#include "apoyo/directorio_temporal.hpp"
#include "apoyo/proceso_hijo.hpp"
#include "apoyo/variable_de_entorno.hpp"
#include "entorno_e2e.hpp"
#include "protocolo/protocolo.hpp"
#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/apoyo_ficheros.hpp"
#include "tabla/tabla.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

using namespace std::chrono_literals;
using prueba::ProcesoHijo;
using prueba::puerto_libre;

// End-to-end tests that start the real server and agent binaries as child processes in a temporary
// directory, and talk to the agent through the client library over its Unix socket. The fixture
// writes a reproducible table and records its header fingerprint. It also points the cache
// directory at the temporary directory, and offers helpers to launch a server or an agent, request
// rows, and compare them with rows regenerated from the seed. Each test drives the processes
// through one scenario and checks exit codes, exact log and error lines, returned bytes and
// shared-cache counters. Output is awaited line by line, so the tests depend on the precise
// wording the binaries print.
constexpr std::uint32_t ANCHO = 64;
constexpr std::uint64_t FILAS = 1000;

// No call reads the umask without changing it, so this sets it to 0 and puts the returned old mask
// straight back. The result predicts the permissions of the directory the agent creates for its
// socket.
mode_t umask_actual() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

class AgenteE2E : public ::testing::Test {
protected:
    // Runs before each test: writes a FILAS × ANCHO table with seed SEMILLA into the fresh
    // temporary directory. Its header fingerprint is kept because it names the cache file and
    // appears in the expected log lines.
    void SetUp() override {
        tabla = dir + "/t.safetensors";
        escribir_tabla(tabla, OpcionesTabla{FILAS, ANCHO, 300, SEMILLA, "ple"});
        huella = huella_de(leer_tabla(tabla).cabecera);
        socket = dir + "/run/agente.sock";  // un nivel que el agente crea
    }

    // Starts a server on loopback with two threads and waits until it prints its listen address. A
    // missing line is a non-fatal failure that shows both output streams, and the process is still
    // returned so the test can go on.
    std::unique_ptr<ProcesoHijo> servidor(const std::string& fichero, std::uint16_t puerto) {
        auto p = std::make_unique<ProcesoHijo>(
            ZELVAR_SERVIDOR_BINARIO,
            std::vector<std::string>{"--fichero", fichero, "--escuchar", "127.0.0.1:" + std::to_string(puerto), "--hilos", "2"},
            dir);
        EXPECT_TRUE(p->esperar_linea("127.0.0.1:" + std::to_string(puerto))) << p->salida() << p->errores();
        return p;
    }

    // Appends the socket path, a 4096-row cache and 4 disk threads to the caller's arguments. Log
    // lines later checked contain these values, such as "en 4096 filas" and "4 hilos de lectura".
    // The agent's readiness is not awaited here; callers wait for "agente listo" themselves.
    std::unique_ptr<ProcesoHijo> agente(std::vector<std::string> argumentos) {
        argumentos.insert(argumentos.end(), {"--socket", socket, "--filas", "4096", "--hilos-disco", "4"});
        return std::make_unique<ProcesoHijo>(ZELVAR_AGENTE_BINARIO, argumentos, dir);
    }

    // Regenerates the expected bytes of row `id` from the seed instead of reading the file.
    // Comparisons therefore never go through the same reading path as the agent.
    std::vector<std::uint8_t> fila_del_fichero(std::uint64_t id) const {
        std::vector<std::uint8_t> f(ANCHO);
        fila_reproducible(SEMILLA, id, f.data(), ANCHO);
        return f;
    }

    // Pide `ids` al agente con un Cliente nuevo; devuelve el resultado y deja el error.
    int pedir(const std::vector<std::int64_t>& ids, std::vector<std::uint8_t>& destino) {
        // The client is created on first use and then reused. Tests reset `cliente` to force a new
        // connection, for example after the agent they were talking to was killed. If the
        // connection fails, this returns -2 without calling traer_filas.
        if (!cliente) {
            char razon[512] = "";
            cliente.reset(crear_cliente(("unix:" + socket).c_str(), razon, sizeof razon));
            EXPECT_NE(cliente, nullptr) << razon;
            if (!cliente) return -2;
        }
        // The buffer is prefilled with 0xEE, so a slot that the call leaves unwritten is unlikely
        // to pass the comparison with the expected row.
        destino.assign(ids.size() * ANCHO, 0xEE);
        char texto[512] = "";
        const int r = traer_filas(cliente.get(), ids.data(), ids.size(), 0, 1 << 30, destino.data(), texto, sizeof texto);
        error = texto;
        return r;
    }

    // Slot i covers bytes i*ANCHO up to (i+1)*ANCHO and must equal the row of ids[i]. Repeated ids
    // are checked slot by slot, so for {7, 3, 7, 999} row 7 must appear in slots 0 and 2. The
    // check stops at the first mismatch.
    bool son_del_fichero(const std::vector<std::int64_t>& ids, const std::vector<std::uint8_t>& destino) const {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto f = fila_del_fichero(static_cast<std::uint64_t>(ids[i]));
            if (!std::equal(f.begin(), f.end(), destino.begin() + static_cast<std::ptrdiff_t>(i * ANCHO))) return false;
        }
        return true;
    }

    // This is the cache path the agent must use: the cache directory set through ZELVAR_DIR_CACHE,
    // then "zelvar-" and the fingerprint as 16 hex digits.
    std::string ruta_de_cache() const { return formatear("{}/zelvar-{:016x}", dir, huella); }

    static constexpr std::uint64_t SEMILLA = 5;
    // Members are initialised in declaration order, so `dir` reads a directory that already
    // exists, and the environment guards use that `dir`. `cliente` is declared last, so it is
    // destroyed first.
    const DirectorioTemporal directorio{"/tmp"};
    const std::string dir = directorio.ruta();
    const prueba::VariableDeEntorno cache{"ZELVAR_DIR_CACHE", dir};
    const prueba::VariableDeEntorno degradar{"ZELVAR_DEGRADAR", "0"};  // esta prueba quiere ver los fallos, no ceros
    std::string tabla, socket, error;
    std::uint64_t huella = 0;
    // The client is released through destruir_cliente, the library's own destructor.
    std::unique_ptr<Cliente, decltype(&destruir_cliente)> cliente{nullptr, &destruir_cliente};
};

// Both runs must exit with code 2. `--help` gets no special handling: it is parsed like any option
// that is missing its value.
TEST_F(AgenteE2E, LineaDeOrdenesIncompleta) {
    ProcesoHijo sin_nada(ZELVAR_AGENTE_BINARIO, {}, dir);
    EXPECT_EQ(sin_nada.esperar_fin(), 2);
    EXPECT_EQ(sin_nada.errores(), "hace falta --servidor, --fichero o los dos\n");
    ProcesoHijo ayuda(ZELVAR_AGENTE_BINARIO, {"--help"}, dir);
    EXPECT_EQ(ayuda.esperar_fin(), 2);
    EXPECT_EQ(ayuda.errores(), "falta el valor de --help\n");
}

TEST_F(AgenteE2E, SoloFicheroConCacheCompartidaYReinicio) {
    auto a = agente({"--fichero", tabla});
    ASSERT_TRUE(a->esperar_linea("agente listo en " + socket)) << a->salida();
    struct stat datos {};
    ASSERT_EQ(::stat(socket.c_str(), &datos), 0);
    EXPECT_TRUE(S_ISSOCK(datos.st_mode));
    // The socket must be 0660 whatever the umask is, while the created run directory must be 0755
    // filtered by the current umask.
    EXPECT_EQ(datos.st_mode & 0777, 0660u);
    ASSERT_EQ(::stat((dir + "/run").c_str(), &datos), 0);
    EXPECT_EQ(datos.st_mode & 0777, 0755u & ~umask_actual());
    EXPECT_TRUE(a->esperar_linea("sin servidor configurado: agente solo local, tabla " + tabla + " desde el disco"));
    // 4096 rows × 64 B is 262144 B, which prints as 0.0 GB. The cache is reported as "nueva"
    // because each test gets its own empty cache directory.
    EXPECT_TRUE(a->esperar_linea(formatear("tabla {:016x} (1000 filas × 64 B) desde {}; caché {} en 4096 filas (0.0 GB), nueva",
                                           huella, tabla, ruta_de_cache())))
        << a->salida();
    std::vector<std::uint8_t> destino;
    // Only 3 of the 4 ids are distinct, which is why exactly 3 insertions are expected below.
    const std::vector<std::int64_t> ids{7, 3, 7, 999};
    ASSERT_EQ(pedir(ids, destino), 0) << error;
    EXPECT_TRUE(son_del_fichero(ids, destino));

    // La segunda vez las filas salen de la caché compartida, sin preguntar al agente.
    CacheFilas vista;
    // The test opens the same cache file the agent uses and reads its counters directly, to see
    // how the next request is served.
    ASSERT_EQ(abrir_cache_existente(ruta_de_cache(), huella, vista), Apertura::valida);
    const ContadoresCache antes = leer_contadores(vista);
    EXPECT_EQ(antes.insertadas, 3u);
    ASSERT_EQ(pedir(ids, destino), 0) << error;
    EXPECT_TRUE(son_del_fichero(ids, destino));
    // The second request must add 3 hits, one per distinct id rather than one per slot.
    EXPECT_EQ(leer_contadores(vista).aciertos, antes.aciertos + 3);

    // Un segundo agente de la misma tabla no puede con la caché.
    auto otro = agente({"--fichero", tabla});
    // A second agent on the same table must exit with code 1 while the first one holds the cache.
    EXPECT_EQ(otro->esperar_fin(), 1);
    EXPECT_NE(otro->salida().find("ERROR: otro agente usa ya la caché de esta tabla en esta máquina (" + ruta_de_cache() + ")"),
              std::string::npos)
        << otro->salida();

    // Tras matarlo, el agente nuevo readjunta la caché con sus filas.
    a->senal(SIGKILL);
    a->esperar_fin();
    cliente.reset();
    auto b = agente({"--fichero", tabla});
    EXPECT_TRUE(b->esperar_linea("0.0 GB), reutilizada")) << b->salida();
    ASSERT_TRUE(b->esperar_linea("agente listo"));
    ASSERT_EQ(pedir({3}, destino), 0) << error;
    // Row 3 was already in the reused cache, so the insertion count stays at 3.
    EXPECT_EQ(leer_contadores(vista).insertadas, 3u);
}

// Neither `a` nor `a/b` exists under dir. The agent must exit with code 1 and report ENOENT on
// listen instead of creating both levels.
TEST_F(AgenteE2E, SocketDosNivelesPorDebajoDeLoQueExiste) {
    const std::string lejos = dir + "/a/b/agente.sock";
    ProcesoHijo a(ZELVAR_AGENTE_BINARIO, {"--fichero", tabla, "--socket", lejos, "--filas", "64"}, dir);
    EXPECT_EQ(a.esperar_fin(), 1);
    EXPECT_NE(a.salida().find("ERROR: no se puede escuchar en " + lejos + ": No such file or directory"), std::string::npos)
        << a.salida();
}

TEST_F(AgenteE2E, ServidorConRespaldoEnDiscoYVuelta) {
    const std::uint16_t puerto = puerto_libre();
    const std::string direccion = "127.0.0.1:" + std::to_string(puerto);
    auto s = servidor(tabla, puerto);
    // After 2 consecutive network failures the agent switches to disk, and it retries the network
    // every second.
    auto a = agente({"--servidor", direccion, "--fichero", tabla, "--fallos-para-disco", "2", "--reintento-red", "1"});
    ASSERT_TRUE(a->esperar_linea("agente listo")) << a->salida();
    EXPECT_TRUE(a->esperar_linea("respaldo en disco: " + tabla +
                                 " (misma tabla; 4 hilos de lectura; tras 2 fallos de red seguidos; red reintentada cada 1 s)"));
    EXPECT_TRUE(a->esperar_linea(" desde " + direccion + "; caché "));
    std::vector<std::uint8_t> destino;
    ASSERT_EQ(pedir({1, 2}, destino), 0) << error;
    EXPECT_TRUE(son_del_fichero({1, 2}, destino));

    s->senal(SIGKILL);
    s->esperar_fin();
    // The first failure after the server dies reaches the caller as -1. The second failure, just
    // below, is already served from disk.
    EXPECT_EQ(pedir({3}, destino), -1);
    EXPECT_EQ(error, "el agente local no tiene servidor ni disco para estas filas");
    EXPECT_TRUE(a->esperar_linea("sin servidor (")) << a->salida();
    ASSERT_EQ(pedir({4}, destino), 0) << error;  // el segundo fallo ya se sirve del disco
    EXPECT_TRUE(son_del_fichero({4}, destino));
    EXPECT_TRUE(a->esperar_linea("2 fallos de red seguidos: se pasa al disco local (" + tabla +
                                 "); la red se reintenta cada 1 s"));

    // The server comes back on the same port. Each loop round must succeed, from disk or from the
    // network, and then waits up to 300 ms for the recovery line. That covers the 1 s retry within
    // at most 50 rounds, about 15 s.
    s = servidor(tabla, puerto);
    std::optional<std::string> vuelta;
    for (std::int64_t id = 10; id < 60 && !vuelta; ++id) {
        ASSERT_EQ(pedir({id}, destino), 0) << error;
        EXPECT_TRUE(son_del_fichero({id}, destino));
        vuelta = a->esperar_linea("la red vuelve a responder tras ", 300ms);
    }
    ASSERT_TRUE(vuelta) << a->salida();
    EXPECT_NE(vuelta->find(" s en modo disco ("), std::string::npos) << *vuelta;
    EXPECT_NE(vuelta->find(" filas leídas del disco); se deja el disco"), std::string::npos) << *vuelta;
}

TEST_F(AgenteE2E, ServidorCaidoAlArrancarConFichero) {
    // Nobody listens on the free port, so connecting gets "Connection refused", and with a file
    // given the agent starts from disk alone.
    const std::string direccion = "127.0.0.1:" + std::to_string(puerto_libre());
    auto a = agente({"--servidor", direccion, "--fichero", tabla});
    ASSERT_TRUE(a->esperar_linea("agente listo")) << a->salida();
    EXPECT_TRUE(a->esperar_linea("servidor " + direccion + " no disponible al arrancar (no se puede conectar con " +
                                 direccion + ": Connection refused): se empieza solo con el disco"))
        << a->salida();
    EXPECT_TRUE(a->esperar_linea(" desde " + tabla + "; caché "));
    std::vector<std::uint8_t> destino;
    ASSERT_EQ(pedir({5, 6}, destino), 0) << error;
    EXPECT_TRUE(son_del_fichero({5, 6}, destino));
}

TEST_F(AgenteE2E, SoloServidorEsperaHastaQueConteste) {
    const std::uint16_t puerto = puerto_libre();
    const std::string direccion = "127.0.0.1:" + std::to_string(puerto);
    auto a = agente({"--servidor", direccion});
    EXPECT_TRUE(a->esperar_linea("esperando al servidor " + direccion + ": no se puede conectar con ")) << a->salida();
    auto s = servidor(tabla, puerto);
    // Without a file the agent only becomes ready once the server answers, so the wait is longer
    // than usual.
    ASSERT_TRUE(a->esperar_linea("agente listo", 15s)) << a->salida();
    std::vector<std::uint8_t> destino;
    ASSERT_EQ(pedir({8}, destino), 0) << error;
    EXPECT_TRUE(son_del_fichero({8}, destino));
}

TEST_F(AgenteE2E, FicheroDeOtraTablaQueElServidor) {
    const std::string otra = dir + "/otra.safetensors";
    // Same shape but seed 9, so the fingerprint differs from the one the server serves.
    escribir_tabla(otra, OpcionesTabla{FILAS, ANCHO, 0, 9, "ple"});
    const std::uint64_t huella_otra = huella_de(leer_tabla(otra).cabecera);
    const std::uint16_t puerto = puerto_libre();
    auto s = servidor(otra, puerto);
    auto a = agente({"--servidor", "127.0.0.1:" + std::to_string(puerto), "--fichero", tabla});
    EXPECT_EQ(a->esperar_fin(), 1);
    EXPECT_NE(a->salida().find(formatear("ERROR: {} es otra tabla (huella {:016x}, el servidor {:016x})", tabla, huella,
                                         huella_otra)),
              std::string::npos)
        << a->salida();
    // The cache file named after the server's fingerprint must exist after the failed start.
    EXPECT_TRUE(std::filesystem::exists(formatear("{}/zelvar-{:016x}", dir, huella_otra)));
}

// Un campo "Nombre:" de /proc/<pid>/status, en KiB.
std::uint64_t kib_de(pid_t pid, const std::string& campo) {
    // Every line of the status file is scanned and the last one that starts with "campo:" wins.
    // strtoull skips the spaces after the colon and stops at " kB". The result is 0 when the file
    // cannot be opened or no line matches.
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return 0;
    char linea[256];
    std::uint64_t valor = 0;
    while (std::fgets(linea, sizeof linea, f) != nullptr) {
        if (std::string(linea).rfind(campo + ":", 0) == 0) valor = std::strtoull(linea + campo.size() + 1, nullptr, 10);
    }
    std::fclose(f);
    return valor;
}

// Espera a que el otro extremo haya leído todo lo enviado por un socket Unix (su cola vacía).
bool leido_por_el_par(int fd) {
    // SIOCOUTQ reports the bytes still queued on the socket. The queue is polled every 1 ms up to
    // 20000 times, about 20 s. The result is false on an ioctl error or on timeout.
    for (int i = 0; i < 20'000; ++i) {
        int en_cola = -1;
        if (::ioctl(fd, SIOCOUTQ, &en_cola) != 0) return false;
        if (en_cola == 0) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Cabeceras FILAS que anuncian el máximo de ids sin mandar ninguno: ni el agente ni el servidor
// comprometen memoria por ellas (antes, 16 MiB por cabecera en cada uno).
TEST_F(AgenteE2E, CabecerasQueAnuncianIdsNoComprometenMemoria) {
    const std::uint16_t puerto = puerto_libre();
    auto s = servidor(tabla, puerto);
    auto a = agente({"--servidor", "127.0.0.1:" + std::to_string(puerto)});
    ASSERT_TRUE(a->esperar_linea("agente listo")) << a->salida();
    const std::uint64_t rss_agente = kib_de(a->pid(), "VmRSS");
    const std::uint64_t datos_servidor = kib_de(s->pid(), "VmData");
    CabeceraPeticion p;
    p.operacion = static_cast<std::uint16_t>(Operacion::FILAS);
    // Each header announces 4,194,304 ids and sends none of them. The encoded header is 16 bytes.
    p.cuenta = 4'194'304;
    const BytesCabecera cabecera = codificar(p);
    std::vector<Descriptor> conexiones;
    // For 20 rounds, one Unix connection to the agent and one TCP connection to the server each
    // send the header and stay open in `conexiones`. Only the Unix side waits until its bytes are
    // read.
    for (int i = 0; i < 20; ++i) {
        Descriptor u(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un dir_un{};
        dir_un.sun_family = AF_UNIX;
        std::snprintf(dir_un.sun_path, sizeof dir_un.sun_path, "%s", socket.c_str());
        ASSERT_EQ(::connect(u.get(), reinterpret_cast<sockaddr*>(&dir_un), sizeof dir_un), 0);
        ASSERT_EQ(::send(u.get(), cabecera.data(), cabecera.size(), MSG_NOSIGNAL), 16);
        ASSERT_TRUE(leido_por_el_par(u.get()));
        conexiones.push_back(std::move(u));
        Descriptor t(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in dir_in{};
        dir_in.sin_family = AF_INET;
        dir_in.sin_port = htons(puerto);
        dir_in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(t.get(), reinterpret_cast<sockaddr*>(&dir_in), sizeof dir_in), 0);
        ASSERT_EQ(::send(t.get(), cabecera.data(), cabecera.size(), MSG_NOSIGNAL), 16);
        conexiones.push_back(std::move(t));
    }
    // El servidor atiende los eventos en orden: contestada una petición después, leyó las cabeceras.
    Cliente* directo = crear_cliente(("127.0.0.1:" + std::to_string(puerto)).c_str(), nullptr, 0);
    ASSERT_NE(directo, nullptr);
    destruir_cliente(directo);
    std::vector<std::uint8_t> destino;
    ASSERT_EQ(pedir({1, 2}, destino), 0) << error;  // y el agente sigue sirviendo
    EXPECT_TRUE(son_del_fichero({1, 2}, destino));
    // Growth must stay under 64 MiB, since the values are in KiB and 64 * 1024 KiB is 64 MiB. The
    // agent is measured by resident memory and the server by data size, across 20 headers each.
    EXPECT_LT(kib_de(a->pid(), "VmRSS"), rss_agente + 64 * 1024);
    EXPECT_LT(kib_de(s->pid(), "VmData"), datos_servidor + 64 * 1024);
}

// Con un límite de 64 descriptores y 150 clientes que llegan y se van, el agente deja de aceptar
// antes de agotarlos (los sanitizadores y el propio agente siguen teniendo con qué trabajar),
// no informa de ningún error y vuelve a servir.
TEST_F(AgenteE2E, MuchasConexionesConPocosDescriptores) {
    rlimit antes{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antes), 0);
    // The limit is lowered only around starting the agent, so the child gets 64 descriptors while
    // the test gets its own limit back at once.
    rlimit bajo = antes;
    bajo.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &bajo), 0);  // el hijo lo hereda
    auto a = agente({"--fichero", tabla});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &antes), 0);
    ASSERT_TRUE(a->esperar_linea("agente listo")) << a->salida();
    std::vector<Descriptor> conexiones;
    sockaddr_un dir_un{};
    dir_un.sun_family = AF_UNIX;
    std::snprintf(dir_un.sun_path, sizeof dir_un.sun_path, "%s", socket.c_str());
    // 150 non-blocking connects. Only those that succeed are kept open; the rest are dropped at
    // once.
    for (int i = 0; i < 150; ++i) {
        Descriptor u(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        // Con la cola llena, connect no espera: EAGAIN, y ese cliente no llega.
        if (::connect(u.get(), reinterpret_cast<sockaddr*>(&dir_un), sizeof dir_un) == 0) conexiones.push_back(std::move(u));
    }
    // The agent must hit EMFILE on accept and log a retry, instead of failing.
    EXPECT_TRUE(a->esperar_linea("accept: Too many open files; se reintenta en 100 ms")) << a->salida();
    conexiones.clear();  // todos se van: cada hilo termina y su estado se destruye
    std::vector<std::uint8_t> destino;
    bool servido = false;
    // Up to 100 attempts, 100 ms apart (about 10 s), each with a new client, until descriptors are
    // freed and a request is served.
    for (int intento = 0; intento < 100 && !servido; ++intento) {
        cliente.reset();
        servido = pedir({5, 6}, destino) == 0;
        if (!servido) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(servido) << error << a->salida();
    EXPECT_TRUE(son_del_fichero({5, 6}, destino));
    a->senal(SIGKILL);
    a->esperar_fin();
    // Sanitizer reports would appear on the agent's error output; both markers must be absent
    // after the kill.
    EXPECT_EQ(a->errores().find("runtime error"), std::string::npos) << a->errores();
    EXPECT_EQ(a->errores().find("Sanitizer"), std::string::npos) << a->errores();
}

// Nombres de la cabecera y direcciones de fuera no parten las líneas ni mandan secuencias al terminal.
TEST_F(AgenteE2E, TextoDeFueraVisibleEnRegistroYErrores) {
    const std::string mala = dir + "/mala.safetensors";
    // The tensor name holds a newline, a forged "agente listo" log line and a terminal escape
    // sequence, so a raw print would split lines and control the terminal.
    const std::string cabecera = "{\"x\n2024-01-01 00:00:00 agente listo en /falso\x1b[2J\":{\"shape\":[],\"data_offsets\":[0]}}";
    std::string bytes(8, '\0');
    // The first 8 bytes carry the header length. Only the low byte is set, which is enough because
    // this header is shorter than 256 bytes.
    bytes[0] = static_cast<char>(cabecera.size());
    bytes += cabecera;
    FILE* f = std::fopen(mala.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    auto a = agente({"--fichero", mala});
    EXPECT_EQ(a->esperar_fin(), 1);
    const std::string salida = a->salida();
    EXPECT_NE(salida.find(" ERROR: data_offsets no válidos: x\\n2024-01-01 00:00:00 agente listo en /falso\\x1b[2J\n"),
              std::string::npos)
        << salida;
    // The first "agente listo" in the output must be the escaped one inside the error, so no
    // forged line starts with it.
    EXPECT_EQ(salida.find("agente listo"), salida.find("agente listo en /falso\\x1b"));  // ninguna línea falsa
    EXPECT_EQ(salida.find('\x1b'), std::string::npos);

    // La razón que la capa cliente entrega al llamador, con una dirección dada por el usuario.
    char razon[512] = "";
    // The user-given address contains a newline and an escape. The returned reason must show them
    // escaped and contain neither raw character.
    Cliente* c = crear_cliente(("unix:" + dir + "/no\n\x1b[2Jhay.sock").c_str(), razon, sizeof razon);
    EXPECT_EQ(c, nullptr);
    const std::string texto = razon;
    EXPECT_NE(texto.find("/no\\n\\x1b[2Jhay.sock"), std::string::npos) << texto;
    EXPECT_EQ(texto.find_first_of("\n\x1b"), std::string::npos) << texto;
}

// Solo disco: otra tabla de la misma forma copiada encima en su sitio. Ninguna fila suya sale
// como buena (con la huella vieja): lo que llega es de la tabla vieja (de la caché o leído antes
// del cambio) o un fallo.
TEST_F(AgenteE2E, SoloDiscoConOtraTablaCopiadaEncimaNoLaSirve) {
    const std::string otra = dir + "/otra.safetensors";
    // Same shape and size but seed SEMILLA + 1, so every row differs from the original table.
    escribir_tabla(otra, OpcionesTabla{FILAS, ANCHO, 300, SEMILLA + 1, "ple"});
    prueba::envejecer(tabla);
    auto a = agente({"--fichero", tabla});
    ASSERT_TRUE(a->esperar_linea("agente listo")) << a->salida();
    EXPECT_NE(a->salida().find("AVISO: " + tabla + " no tiene sello"), std::string::npos) << a->salida();

    std::atomic<bool> parar{false};
    std::atomic<std::uint64_t> buenas{0}, fallos{0}, ajenas{0};
    std::jthread pidiendo([&] {
        // A 64-bit linear congruential generator seeded with 99 picks 12 ids per request. Bits 33
        // and up of the state, reduced modulo FILAS, keep each id in [0, 999].
        std::uint64_t x = 99;
        while (!parar.load()) {
            std::vector<std::int64_t> ids(12);
            for (auto& id : ids) {
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                id = static_cast<std::int64_t>((x >> 33) % FILAS);
            }
            std::vector<std::uint8_t> destino;
            const int r = pedir(ids, destino);
            // Each reply falls into one class: an error, bytes equal to the original table, or
            // successful bytes from something else. Only the last class breaks the test.
            if (r != 0) {
                fallos.fetch_add(1);
            } else if (son_del_fichero(ids, destino)) {
                buenas.fetch_add(1);
            } else {
                ajenas.fetch_add(1);
            }
        }
    });
    // Polls the condition every millisecond for up to 30 s and returns its final value, so a
    // condition met at the deadline still counts.
    const auto esperar = [](const auto& condicion) {
        const auto limite = std::chrono::steady_clock::now() + 30s;
        while (!condicion() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(1ms);
        return condicion();
    };
    EXPECT_TRUE(esperar([&] { return buenas.load() >= 10; }));
    // The other table is written over the file in place three times while the thread keeps
    // requesting rows.
    for (int i = 0; i < 3; ++i) prueba::copiar_encima(otra, tabla, 4096);
    EXPECT_TRUE(a->esperar_linea("AVISO: " + tabla + " es ahora otra tabla", 20s)) << a->salida();
    // After the warning, 10 more failed requests are required, which shows the agent now refuses
    // rows instead of serving the new content.
    const std::uint64_t hasta = fallos.load() + 10;
    EXPECT_TRUE(esperar([&] { return fallos.load() >= hasta; }));
    parar.store(true);
    pidiendo.join();
    EXPECT_EQ(ajenas.load(), 0u);
}

TEST_F(AgenteE2E, FifoODirectorioComoFicheroSonUnErrorSinColgarse) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string carpeta = dir + "/carpeta";
    ASSERT_TRUE(std::filesystem::create_directory(carpeta));
    const std::pair<std::string, std::string> casos[] = {
        {fifo, "no es un fichero regular (una FIFO)"},
        {carpeta, "es un directorio, no una tabla"},
    };
    for (const auto& [ruta, razon] : casos) {
        auto a = agente({"--fichero", ruta});
        // Opening a FIFO for reading can block without a writer, so the agent's exit is awaited
        // for at most 5 s.
        EXPECT_EQ(a->esperar_fin(5s), 1) << ruta;
        EXPECT_NE(a->salida().find("ERROR: no se puede abrir " + ruta + ": " + razon), std::string::npos) << a->salida();
    }
}

TEST_F(AgenteE2E, PuertoNoValidoEnServidorEsUnErrorDeDireccion) {
    // The cases cover values above the range, a negative number, letters, an empty string, an
    // exponent and a leading space. Each one must be rejected.
    for (const std::string puerto : {"99999", "65536", "-1", "abc", "", "1e3", " 7000"}) {
        const std::string d = "127.0.0.1:" + puerto;
        for (const bool con_fichero : {false, true}) {
            // The bad TCP entry follows a Unix entry in the same list. The error must name the TCP
            // entry, with and without a file, and the agent must exit with code 1.
            std::vector<std::string> argumentos{"--servidor", "unix:/nada;" + d};
            if (con_fichero) argumentos.insert(argumentos.end(), {"--fichero", tabla});
            auto a = agente(argumentos);
            EXPECT_EQ(a->esperar_fin(5s), 1) << d;
            EXPECT_NE(a->salida().find("ERROR: --servidor: puerto no válido (un número de 0 a 65535): " + d),
                      std::string::npos)
                << a->salida();
        }
    }
}

}  // namespace
}  // namespace zelvar
