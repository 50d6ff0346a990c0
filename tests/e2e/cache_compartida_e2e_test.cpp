// La caché compartida de punta a punta: el agente real con los ficheros de caché que encuentra, y
// procesos cliente de otro usuario del grupo del agente.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "cliente/cache/fichero_plantado.hpp"
#include "cliente/cliente.hpp"
#include "comun/formatear.hpp"
#include "apoyo/directorio_temporal.hpp"
#include "apoyo/proceso_hijo.hpp"
#include "apoyo/variable_de_entorno.hpp"
#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/tabla.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t ANCHO = 64;
constexpr std::uint64_t FILAS = 500;
constexpr std::uint64_t SEMILLA = 11;
constexpr uid_t UID_AGENTE = 65534;  // nobody
constexpr gid_t GID_AGENTE = 65534;
constexpr uid_t UID_CLIENTE = 65533;  // otro usuario sin privilegios, del grupo del agente por grupo adicional
constexpr gid_t GID_CLIENTE = 65533;

std::string leer(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// En un hijo: deja de ser root y pasa a `uid`/`gid` con los grupos adicionales `grupos`.
// Termina el hijo con 120 si no puede.
void hacerse(uid_t uid, gid_t gid, const std::vector<gid_t>& grupos) {
    if (::setgroups(grupos.size(), grupos.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(120);
}

// El agente lanzado como otro usuario (fork, cambio de usuario, exec), con umask 022 y la salida en
// ficheros. Se mata al destruirse si sigue vivo.
class AgenteComo {
public:
    AgenteComo(uid_t uid, gid_t gid, const std::vector<std::string>& argumentos, const std::string& dir)
        : salida_(dir + "/agente.out") {
        // Una copia del programa en `dir`: la carpeta de compilación puede no ser accesible para
        // `uid` (un clon dentro de una carpeta 0700).
        const std::string programa = dir + "/zelvar-agente";
        std::filesystem::copy_file(ZELVAR_AGENTE_BINARIO, programa, std::filesystem::copy_options::overwrite_existing);
        if (::chmod(programa.c_str(), 0755) != 0) throw std::runtime_error("chmod " + programa);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            const int fd = ::open(salida_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(121);
            hacerse(uid, gid, {});
            ::umask(022);
            std::vector<std::string> todos{programa};
            todos.insert(todos.end(), argumentos.begin(), argumentos.end());
            std::vector<char*> argv;
            for (std::string& a : todos) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(122);
        }
    }
    ~AgenteComo() {
        (void)::kill(pid_, SIGKILL);
        int estado = 0;
        (void)::waitpid(pid_, &estado, 0);
    }
    AgenteComo(const AgenteComo&) = delete;
    AgenteComo& operator=(const AgenteComo&) = delete;

    bool esperar(const std::string& texto) const {
        const auto fin = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < fin) {
            if (leer(salida_).find(texto) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::string salida() const { return leer(salida_); }

private:
    std::string salida_;
    pid_t pid_ = -1;
};

// Corre `cuerpo` en un hijo con otro usuario y la salida de error en `errores`; da su estado de
// salida (el valor que devuelve `cuerpo`, o 128 + señal).
int en_hijo_como(uid_t uid, gid_t gid, const std::vector<gid_t>& grupos, const std::string& errores,
                 const std::function<int()>& cuerpo) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int fd = ::open(errores.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(121);
        hacerse(uid, gid, grupos);
        ::_exit(cuerpo());
    }
    int estado = 0;
    if (::waitpid(pid, &estado, 0) != pid) return -1;
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
}

class CacheCompartidaE2E : public ::testing::Test {
protected:
    void SetUp() override {
        tabla = dir + "/t.safetensors";
        escribir_tabla(tabla, OpcionesTabla{FILAS, ANCHO, 0, SEMILLA, "ple"});
        ASSERT_EQ(::chmod(tabla.c_str(), 0644), 0);
        huella = huella_de(leer_tabla(tabla).cabecera);
        cache = formatear("{}/zelvar-{:016x}", dir, huella);
        socket = dir + "/agente.sock";
    }

    std::vector<std::string> argumentos() const { return {"--fichero", tabla, "--socket", socket, "--filas", "64"}; }

    const DirectorioTemporal directorio{"/tmp"};
    const std::string dir = directorio.ruta();
    const prueba::VariableDeEntorno entorno_cache{"ZELVAR_DIR_CACHE", dir};
    std::string tabla, cache, socket;
    std::uint64_t huella = 0;
};

// Un proceso de otro usuario, del grupo del agente, adjunta la caché y sus aciertos se cuentan: con
// la umask 022 el fichero sigue siendo 0660.
TEST_F(CacheCompartidaE2E, UnClienteDelGrupoDelAgenteAdjuntaLaCacheYSeCuenta) {
    if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para correr el agente y el cliente como otros usuarios";
    ASSERT_EQ(::chown(dir.c_str(), UID_AGENTE, GID_AGENTE), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
    AgenteComo agente(UID_AGENTE, GID_AGENTE, argumentos(), dir);
    ASSERT_TRUE(agente.esperar("agente listo en " + socket)) << agente.salida();
    struct stat e {};
    ASSERT_EQ(::stat(cache.c_str(), &e), 0);
    EXPECT_EQ(e.st_mode & 07777, 0660u);
    EXPECT_EQ(e.st_uid, UID_AGENTE);
    ASSERT_EQ(::stat((cache + ".cerrojo").c_str(), &e), 0);
    EXPECT_EQ(e.st_mode & 07777, 0660u);

    const std::string errores = dir + "/cliente.err";
    const std::vector<std::int64_t> ids{4, 9, 4, 499};
    const int estado = en_hijo_como(UID_CLIENTE, GID_CLIENTE, {GID_AGENTE}, errores, [&] {
        char razon[256] = "";
        Cliente* c = crear_cliente(("unix:" + socket).c_str(), razon, sizeof razon);
        if (c == nullptr) return 2;
        int resultado = c->cache.adjunta() ? 0 : 3;
        std::vector<std::uint8_t> destino(ids.size() * ANCHO), fila(ANCHO);
        for (int vez = 0; vez < 2 && resultado == 0; ++vez) {
            if (traer_filas(c, ids.data(), ids.size(), 0, FILAS, destino.data(), razon, sizeof razon) != 0) resultado = 4;
            for (std::size_t i = 0; i < ids.size() && resultado == 0; ++i) {
                fila_reproducible(SEMILLA, static_cast<std::uint64_t>(ids[i]), fila.data(), ANCHO);
                if (!std::equal(fila.begin(), fila.end(), destino.begin() + static_cast<std::ptrdiff_t>(i * ANCHO))) resultado = 5;
            }
        }
        destruir_cliente(c);
        return resultado;
    });
    EXPECT_EQ(estado, 0) << leer(errores);
    EXPECT_EQ(leer(errores), "");
    CacheFilas vista;
    ASSERT_EQ(abrir_cache_existente(cache, huella, vista, UID_AGENTE), Apertura::valida);
    const ContadoresCache k = leer_contadores(vista);
    EXPECT_EQ(k.fallos, 3u);    // primera llamada: tres filas distintas, ninguna en la caché
    EXPECT_EQ(k.aciertos, 3u);  // segunda: las tres de la caché
}

// Lo que un vecino planta en la carpeta de la caché: el agente sale con estado 1 y un mensaje que
// nombra el fichero y su dueño, sin tocar nada ni seguir enlaces.
TEST_F(CacheCompartidaE2E, ElAgenteSeNiegaAUsarFicherosPlantados) {
    const std::string victima = dir + "/victima";
    const std::vector<std::uint8_t> de_la_victima(300, 0x42);
    const std::vector<std::uint8_t> envenenada = prueba::cache_envenenada(huella, ANCHO, 3, 0xBD);
    const std::string cerrojo = cache + ".cerrojo";
    struct Caso {
        const char* nombre;
        bool solo_root;
        std::function<void()> plantar;
        std::string nombrado, motivo;
        std::function<void()> intacto;
    };
    const auto victima_intacta = [&] {
        EXPECT_EQ(prueba::contenido(victima), de_la_victima);
        struct stat e {};
        ASSERT_EQ(::stat(victima.c_str(), &e), 0);
        EXPECT_EQ(e.st_mode & 07777, 0600u);
    };
    const auto envenenada_intacta = [&] { EXPECT_EQ(prueba::contenido(cache), envenenada); };
    const std::vector<Caso> casos{
        {"enlace como caché", false, [&] { ASSERT_EQ(::symlink(victima.c_str(), cache.c_str()), 0); }, cache,
         "es un enlace simbólico", victima_intacta},
        {"enlace como cerrojo", false, [&] { ASSERT_EQ(::symlink(victima.c_str(), cerrojo.c_str()), 0); }, cerrojo,
         "es un enlace simbólico", victima_intacta},
        {"fichero de otro dueño", true,
         [&] { prueba::plantar(cache, envenenada, 0644); ASSERT_EQ(::chown(cache.c_str(), UID_AGENTE, GID_AGENTE), 0); },
         cache, "es de otro usuario (dueño: nobody (uid 65534))", envenenada_intacta},
        {"fichero 0666", false, [&] { prueba::plantar(cache, envenenada, 0666); }, cache,
         "otros usuarios pueden escribirlo (modo 0666)", envenenada_intacta},
        {"FIFO", false, [&] { ASSERT_EQ(::mkfifo(cache.c_str(), 0666), 0); }, cache, "no es un fichero regular", [] {}},
        {"directorio", false, [&] { ASSERT_EQ(::mkdir(cache.c_str(), 0777), 0); }, cache, "no es un fichero regular",
         [] {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        if (caso.solo_root && ::geteuid() != 0) {
            std::printf("[ SALTADO  ] %s: hace falta root para plantar un fichero de otro dueño\n", caso.nombre);
            continue;
        }
        for (const std::string& p : {cache, cerrojo, victima}) std::filesystem::remove_all(p);
        prueba::plantar(victima, de_la_victima, 0600);
        caso.plantar();
        if (HasFatalFailure()) return;
        prueba::ProcesoHijo agente(ZELVAR_AGENTE_BINARIO, argumentos(), dir);
        EXPECT_EQ(agente.esperar_fin(), 1);
        const std::string salida = agente.salida();
        EXPECT_NE(salida.find("ERROR: se rechaza " + caso.nombrado + ": " + caso.motivo), std::string::npos) << salida;
        EXPECT_NE(salida.find("(dueño: "), std::string::npos) << salida;
        EXPECT_EQ(salida.find("agente listo"), std::string::npos) << salida;
        caso.intacto();
    }
}

// Ranuras de la caché mapeada en `c`: cuántas tienen secuencia impar, y cuántas estables guardan
// una fila que no es la reproducible de su clave.
struct Recuento {
    std::uint64_t impares = 0, equivocadas = 0, ocupadas = 0;
};
Recuento recontar(const CacheFilas& c) {
    Recuento r;
    std::vector<std::uint8_t> fila(ANCHO);
    for (std::uint64_t k = 0; k < c.num_conjuntos; ++k) {
        for (const Ranura& ranura : c.conjuntos[k].ranuras) {
            if (ranura.secuencia % 2 != 0) {
                ++r.impares;
                continue;
            }
            if (ranura.clave == 0) continue;
            ++r.ocupadas;
            fila_reproducible(SEMILLA, ranura.clave - 1, fila.data(), ANCHO);
            if (!std::equal(fila.begin(), fila.end(), ranura.fila)) ++r.equivocadas;
        }
    }
    return r;
}

// El agente muere con SIGKILL en un instante al azar mientras inserta sin parar, y vuelve a
// arrancar muchas veces: ningún cliente recibe una fila equivocada, el fichero queda como mucho con
// una ranura impar y el agente siguiente la repara al readjuntarlo.
TEST_F(CacheCompartidaE2E, AgenteMatadoAMitadDeInsertarYRearrancado) {
    // Un fallo ha de verse como fallo, no como filas a cero.
    const prueba::VariableDeEntorno degradar{"ZELVAR_DEGRADAR", "0"};
    std::mt19937_64 azar(20240917);
    std::uint64_t filas_comprobadas = 0, rondas_con_impar = 0;
    for (int ronda = 0; ronda < 12; ++ronda) {
        SCOPED_TRACE(ronda);
        prueba::ProcesoHijo agente(ZELVAR_AGENTE_BINARIO, argumentos(), dir);
        ASSERT_TRUE(agente.esperar_linea("agente listo")) << agente.salida();
        if (ronda > 0) EXPECT_TRUE(agente.esperar_linea(", reutilizada")) << agente.salida();
        {
            CacheFilas vista;
            ASSERT_EQ(abrir_cache_existente(cache, huella, vista), Apertura::valida);
            const Recuento r = recontar(vista);
            EXPECT_EQ(r.impares, 0u);  // reparada al readjuntar
            EXPECT_EQ(r.equivocadas, 0u);
        }
        std::atomic<std::uint64_t> equivocadas{0}, buenas{0};
        std::atomic<bool> listo{false};
        std::thread pedidor([&, semilla = azar()] {
            std::mt19937_64 ids_al_azar(semilla);
            char razon[256] = "";
            Cliente* c = crear_cliente(("unix:" + socket).c_str(), razon, sizeof razon);
            listo = true;
            if (c == nullptr) return;
            std::vector<std::int64_t> ids(32);
            std::vector<std::uint8_t> destino(ids.size() * ANCHO), fila(ANCHO);
            while (true) {
                for (auto& id : ids) id = static_cast<std::int64_t>(ids_al_azar() % FILAS);
                if (traer_filas(c, ids.data(), ids.size(), 0, FILAS, destino.data(), razon, sizeof razon) != 0) break;
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    fila_reproducible(SEMILLA, static_cast<std::uint64_t>(ids[i]), fila.data(), ANCHO);
                    const bool igual = std::equal(fila.begin(), fila.end(), destino.begin() + static_cast<std::ptrdiff_t>(i * ANCHO));
                    ++(igual ? buenas : equivocadas);
                }
            }
            destruir_cliente(c);
        });
        while (!listo) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + azar() % 40000));
        agente.senal(SIGKILL);
        EXPECT_EQ(agente.esperar_fin(), 128 + SIGKILL);
        pedidor.join();
        EXPECT_EQ(equivocadas.load(), 0u);
        filas_comprobadas += buenas.load();
        CacheFilas vista;
        ASSERT_EQ(abrir_cache_existente(cache, huella, vista), Apertura::valida);
        const Recuento r = recontar(vista);
        EXPECT_LE(r.impares, 1u);
        EXPECT_EQ(r.equivocadas, 0u);
        rondas_con_impar += r.impares;
    }
    EXPECT_GT(filas_comprobadas, 0u);
    std::printf("filas comprobadas: %llu; rondas que dejaron una ranura impar: %llu\n",
                static_cast<unsigned long long>(filas_comprobadas), static_cast<unsigned long long>(rondas_con_impar));
}

}  // namespace
}  // namespace zelvar
