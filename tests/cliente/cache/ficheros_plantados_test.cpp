// Ficheros y enlaces plantados con el nombre de la caché o de su cerrojo, y el modo de los que crea
// el agente: la carpeta de la caché la puede escribir cualquier usuario local.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "apoyo/directorio_cache.hpp"
#include "cliente/cache/fichero_plantado.hpp"

namespace zelvar {
namespace {

// HUELLA chooses the cache path through ruta_cache and is also the huella written into the
// poisoned header, so a planted file matches what the agent and the clients expect to find at that
// path.
constexpr std::uint64_t HUELLA = 0x77;
constexpr std::uint32_t ANCHO = 32;
constexpr std::uint32_t ID_ENVENENADO = 5;
// The test at the end of this file expects the client's rejection message to contain "uid 65534",
// so this value and that text must change together.
constexpr uid_t OTRO_UID = 65534;

// Pone una umask y la devuelve a su valor al salir.
class UmaskTemporal {
public:
    // umask returns the previous mask, and it is kept here so the destructor restores it even when
    // an ASSERT leaves the test early.
    explicit UmaskTemporal(mode_t m) : anterior_(::umask(m)) {}
    ~UmaskTemporal() { ::umask(anterior_); }
    UmaskTemporal(const UmaskTemporal&) = delete;
    UmaskTemporal& operator=(const UmaskTemporal&) = delete;

private:
    mode_t anterior_;
};

// lstat reports on the link itself, so a planted symlink shows as a link and is not followed to
// its target. If the call fails, a non-fatal failure is recorded and the zeroed struct gives mode
// 0.
mode_t modo_de(const std::string& ruta) {
    struct stat e {};
    EXPECT_EQ(::lstat(ruta.c_str(), &e), 0) << ruta;
    return e.st_mode;
}

// Returns what() of a thrown runtime_error, and other exception types propagate. "(sin error)"
// fails every prefix check in the table, so an agent that accepts a planted file shows up as a
// readable mismatch.
std::string mensaje_de(const std::function<void()>& accion) {
    try {
        accion();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(sin error)";
}

// dir is declared first, so the directory exists and ZELVAR_DIR_CACHE is set before the path
// members are initialised. victima needs dir.ruta() at that point.
class FicherosPlantados : public ::testing::Test {
public:
    prueba::DirectorioCache dir;
    const std::string cache = ruta_cache(HUELLA);
    const std::string cerrojo = cache + ".cerrojo";
    const std::string victima = dir.ruta() + "/victima";
};

TEST_F(FicherosPlantados, ElAgenteCreaSusFicherosCon0660SeaCualSeaLaUmask) {
    // The agent must give its files 0660 whatever the umask: 022 and 077 would strip group write
    // or more, and 0 would leave group and others with read and write.
    for (const mode_t mascara : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mascara);
        const UmaskTemporal umask(mascara);
        {
            // c is closed at the end of this block before the unlinks. After the unlinks the
            // directory is empty again, so each mask creates a fresh cache and reutilizada is
            // false.
            const CacheFilas c = crear_cache(HUELLA, ANCHO, 8);
            EXPECT_FALSE(c.reutilizada);
            // Masking with 07777 drops the file-type bits and keeps permissions plus setuid,
            // setgid and sticky, so any stray special bit also fails.
            EXPECT_EQ(modo_de(cache) & 07777, 0660u);
            EXPECT_EQ(modo_de(cerrojo) & 07777, 0660u);
        }
        ASSERT_EQ(::unlink(cache.c_str()), 0);
        ASSERT_EQ(::unlink(cerrojo.c_str()), 0);
    }
}

// Los ficheros que dejó un agente con la umask recortándolos (0640) vuelven a 0660 al readjuntarlos,
// sin perder las filas.
TEST_F(FicherosPlantados, UnFicheroPropioRecortadoVuelveA0660AlReadjuntar) {
    {
        // The first block writes row 3 and closes the cache. The chmod calls then imitate files
        // left behind by an agent that ran under a restrictive umask.
        CacheFilas c = crear_cache(HUELLA, ANCHO, 8);
        const std::vector<std::uint8_t> fila(ANCHO, 7);
        insertar_fila(c, 3, fila.data());
    }
    ASSERT_EQ(::chmod(cache.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(cerrojo.c_str(), 0600), 0);
    // Reattaching must report reutilizada, still find row 3, and widen both files back to 0660.
    const CacheFilas c = crear_cache(HUELLA, ANCHO, 8);
    EXPECT_TRUE(c.reutilizada);
    std::vector<std::uint8_t> leida(ANCHO);
    EXPECT_TRUE(buscar_fila(c, 3, leida.data()));
    EXPECT_EQ(modo_de(cache) & 07777, 0660u);
    EXPECT_EQ(modo_de(cerrojo) & 07777, 0660u);
}

// Un caso: qué se planta, qué fichero ha de nombrar el rechazo del agente y por qué, y qué ha de
// quedar intacto. `cliente` es el motivo que da un cliente que encuentra lo plantado en la ruta de
// la caché (vacío si lo plantado es el cerrojo, que los clientes no abren).
struct Caso {
    const char* nombre;
    // Cases that need chown to another uid can only run as root.
    bool solo_root;
    std::function<void(const FicherosPlantados&)> plantar;
    // Picks the path that the agent's message must name after "se rechaza ".
    std::function<std::string(const FicherosPlantados&)> nombrado;
    std::string motivo;
    std::string cliente;
    std::function<void(const FicherosPlantados&)> comprobar_intacto;
};

class TablaDePlantados : public FicherosPlantados {
public:
    // A valid file for HUELLA whose row 5 is all 0xBD bytes. Any process that attached it would
    // serve poison, and the intact checks compare it byte for byte.
    const std::vector<std::uint8_t> envenenada = prueba::cache_envenenada(HUELLA, ANCHO, ID_ENVENENADO, 0xBD);
    // The symlink target is 100 bytes of 0x5A at mode 0600. The agent must neither truncate it nor
    // change its mode through a link.
    const std::vector<std::uint8_t> de_la_victima = std::vector<std::uint8_t>(100, 0x5A);

    void plantar_victima() const { prueba::plantar(victima, de_la_victima, 0600); }
    void victima_intacta() const {
        EXPECT_EQ(prueba::contenido(victima), de_la_victima);
        EXPECT_EQ(modo_de(victima) & 07777, 0600u);
    }
    void envenenada_intacta(const std::string& ruta, mode_t modo) const {
        EXPECT_EQ(prueba::contenido(ruta), envenenada) << ruta;
        EXPECT_EQ(modo_de(ruta) & 07777, modo) << ruta;
    }
};

TEST_F(TablaDePlantados, ElAgenteSeNiegaSinTocarloYElClienteNoLoAdjunta) {
    using F = const FicherosPlantados&;
    const auto& t = *this;
    const auto la_cache = [](F f) { return f.cache; };
    const auto el_cerrojo = [](F f) { return f.cerrojo; };
    // colgante is never created. The dangling-link cases check that it still does not exist, so
    // the agent did not create a file through the link.
    const std::string colgante = dir.ruta() + "/colgante";
    const std::vector<Caso> casos{
        {"enlace como caché", false, [&](F f) { t.plantar_victima(); ASSERT_EQ(::symlink(f.victima.c_str(), f.cache.c_str()), 0); },
         la_cache, "es un enlace simbólico", "es un enlace simbólico", [&](F) { t.victima_intacta(); }},
        {"enlace colgante como caché", false, [&](F f) { ASSERT_EQ(::symlink(colgante.c_str(), f.cache.c_str()), 0); },
         la_cache, "es un enlace simbólico", "es un enlace simbólico",
         [&](F) { EXPECT_NE(::access(colgante.c_str(), F_OK), 0); }},
        {"enlace como cerrojo", false, [&](F f) { t.plantar_victima(); ASSERT_EQ(::symlink(f.victima.c_str(), f.cerrojo.c_str()), 0); },
         el_cerrojo, "es un enlace simbólico", "", [&](F) { t.victima_intacta(); }},
        {"enlace colgante como cerrojo", false, [&](F f) { ASSERT_EQ(::symlink(colgante.c_str(), f.cerrojo.c_str()), 0); },
         el_cerrojo, "es un enlace simbólico", "", [&](F) { EXPECT_NE(::access(colgante.c_str(), F_OK), 0); }},
        {"caché de otro dueño", true,
         [&](F f) { prueba::plantar(f.cache, t.envenenada, 0644); ASSERT_EQ(::chown(f.cache.c_str(), OTRO_UID, OTRO_UID), 0); },
         la_cache, "es de otro usuario (dueño: ", "es de otro usuario (dueño: ", [&](F f) { t.envenenada_intacta(f.cache, 0644); }},
        {"cerrojo de otro dueño", true,
         [&](F f) { prueba::plantar(f.cerrojo, {}, 0644); ASSERT_EQ(::chown(f.cerrojo.c_str(), OTRO_UID, OTRO_UID), 0); },
         el_cerrojo, "es de otro usuario (dueño: ", "", [&](F f) { EXPECT_EQ(modo_de(f.cerrojo) & 07777, 0644u); }},
        {"caché 0666", false, [&](F f) { prueba::plantar(f.cache, t.envenenada, 0666); },
         la_cache, "otros usuarios pueden escribirlo (modo 0666) (dueño: ", "otros usuarios pueden escribirlo (modo 0666)",
         [&](F f) { t.envenenada_intacta(f.cache, 0666); }},
        {"cerrojo 0666", false, [&](F f) { prueba::plantar(f.cerrojo, {}, 0666); },
         el_cerrojo, "otros usuarios pueden escribirlo (modo 0666)", "", [&](F f) { EXPECT_EQ(modo_de(f.cerrojo) & 07777, 0666u); }},
        {"FIFO como caché", false, [&](F f) { ASSERT_EQ(::mkfifo(f.cache.c_str(), 0666), 0); },
         la_cache, "no es un fichero regular", "no es un fichero regular", [&](F f) { EXPECT_TRUE(S_ISFIFO(modo_de(f.cache))); }},
        {"FIFO como cerrojo", false, [&](F f) { ASSERT_EQ(::mkfifo(f.cerrojo.c_str(), 0666), 0); },
         el_cerrojo, "no es un fichero regular", "", [&](F f) { EXPECT_TRUE(S_ISFIFO(modo_de(f.cerrojo))); }},
        {"directorio como caché", false, [&](F f) { ASSERT_EQ(::mkdir(f.cache.c_str(), 0777), 0); },
         la_cache, "no es un fichero regular", "no es un fichero regular", [&](F f) { EXPECT_TRUE(S_ISDIR(modo_de(f.cache))); }},
        {"directorio como cerrojo", false, [&](F f) { ASSERT_EQ(::mkdir(f.cerrojo.c_str(), 0777), 0); },
         el_cerrojo, "no es un fichero regular", "", [&](F f) { EXPECT_TRUE(S_ISDIR(modo_de(f.cerrojo))); }},
        // Un enlace duro a un fichero propio del tamaño justo: se vaciaría al inicializarlo.
        {"enlace duro a un fichero propio", false,
         [&](F f) { prueba::plantar(f.victima, t.envenenada, 0600); ASSERT_EQ(::link(f.victima.c_str(), f.cache.c_str()), 0); },
         la_cache, "tiene 2 nombres (enlaces duros)", "", [&](F f) { t.envenenada_intacta(f.victima, 0600); }},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        // Root-only cases are logged as skipped one by one and the rest of the table still runs.
        if (caso.solo_root && ::geteuid() != 0) {
            std::printf("[ SALTADO  ] %s: hace falta root para plantar un fichero de otro dueño\n", caso.nombre);
            continue;
        }
        // Each case starts from an empty directory at the same path, so ZELVAR_DIR_CACHE stays
        // valid and leftovers from the previous case cannot mask a rejection.
        std::filesystem::remove_all(dir.ruta());
        ASSERT_TRUE(std::filesystem::create_directory(dir.ruta()));
        caso.plantar(*this);
        // An ASSERT inside the plantar lambda only returns from the lambda, so the fatal failure
        // is detected here and the test stops.
        if (HasFatalFailure()) return;
        const std::string mensaje = mensaje_de([] { (void)crear_cache(HUELLA, ANCHO, 8); });
        const std::string esperado = "se rechaza " + caso.nombrado(*this) + ": " + caso.motivo;
        // rfind(x, 0) == 0 is a prefix match, for example "se rechaza <cache>: es un enlace
        // simbólico", which leaves room for details after the reason.
        EXPECT_EQ(mensaje.rfind(esperado, 0), 0u) << mensaje;
        // Every rejection must also report ownership with "(dueño: ", even when the owner is not
        // the reason.
        EXPECT_NE(mensaje.find("(dueño: "), std::string::npos) << mensaje;
        caso.comprobar_intacto(*this);
        // An empty cliente skips the client step. This covers every lock case and also the
        // hard-link case.
        if (caso.cliente.empty()) continue;
        CacheFilas cliente;
        std::string motivo;
        // With no agent uid given, the client must refuse, stay unattached and give a reason with
        // the expected prefix.
        EXPECT_EQ(abrir_cache_existente(cache, HUELLA, cliente, std::nullopt, &motivo), Apertura::rechazada);
        EXPECT_FALSE(cliente.adjunta());
        EXPECT_EQ(motivo.rfind(caso.cliente, 0), 0u) << motivo;
        // Checked a second time to show the client's refusal also left the planted file untouched.
        caso.comprobar_intacto(*this);
    }
}

// El cliente acepta el fichero del usuario del agente con el que habla, el suyo y el de root, y
// ninguno más.
TEST_F(FicherosPlantados, ElClienteSoloAceptaDuenosDeConfianza) {
    if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para plantar un fichero de otro dueño";
    // Mode 0660 rules out any complaint about others being able to write, so only the foreign
    // owner can cause the rejections below.
    prueba::plantar(cache, prueba::cache_envenenada(HUELLA, ANCHO, ID_ENVENENADO, 0xBD), 0660);
    ASSERT_EQ(::chown(cache.c_str(), OTRO_UID, OTRO_UID), 0);
    CacheFilas cliente;
    std::string motivo;
    EXPECT_EQ(abrir_cache_existente(cache, HUELLA, cliente, std::nullopt, &motivo), Apertura::rechazada);
    // An agent uid other than the owner is still refused, and the reason names the actual owner.
    EXPECT_EQ(abrir_cache_existente(cache, HUELLA, cliente, uid_t{1234}, &motivo), Apertura::rechazada);
    EXPECT_NE(motivo.find("uid 65534"), std::string::npos) << motivo;
    // An owner equal to the agent's uid is accepted.
    EXPECT_EQ(abrir_cache_existente(cache, HUELLA, cliente, OTRO_UID, &motivo), Apertura::valida);
    ASSERT_EQ(::chown(cache.c_str(), 0, 0), 0);  // root: vale aunque el agente sea otro
    EXPECT_EQ(abrir_cache_existente(cache, HUELLA, cliente, uid_t{1234}, &motivo), Apertura::valida);
}

}  // namespace
}  // namespace zelvar
