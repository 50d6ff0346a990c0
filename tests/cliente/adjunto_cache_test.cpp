// Un Cliente ante lo que encuentra en la ruta de la caché: ficheros plantados por otro usuario,
// enlaces, FIFOs; nunca los adjunta, sigue por su par y lo dice una sola vez.
#include "cliente/adjunto_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "apoyo/directorio_cache.hpp"
#include "ayuda_cliente.hpp"
#include "cliente/cache/cache_filas.hpp"
#include "cliente/cache/fichero_plantado.hpp"
#include "cliente/obtener_filas.hpp"
#include "par_falso.hpp"

namespace zelvar {
namespace {

using prueba::ParFalso;

const InfoTabla INFO{1000, 16, 0x3F80, 0, 0x6B6B6B6B00000001ull};
constexpr std::uint32_t ID = 5;

class AdjuntoCache : public ::testing::Test {
protected:
    std::unique_ptr<Cliente> conectado(const std::string& direccion) {
    auto c = prueba::cliente_de_prueba({direccion}, reloj, avisos);
        c->espera_local_ms = 1000;
        EXPECT_TRUE(conectar_lista(*c)) << c->ultimo_error;
        return c;
    }

    // Pide la fila ID y comprueba que es la del par, no la envenenada.
    void pedir_la_buena(Cliente& c) {
        std::vector<std::uint8_t> destino(INFO.ancho, 0xEE);
        const std::int64_t id = ID;
        std::string error;
        ASSERT_EQ(obtener_filas(c, &id, 1, 0, 1 << 30, destino.data(), error), 0) << error;
        EXPECT_EQ(destino, prueba::fila_de(ID, INFO.ancho));
    }

    // Antes de formar `ruta`: nada de esta prueba ha de ir a /dev/shm.
    const prueba::DirectorioCache dir{std::filesystem::temp_directory_path()};
    prueba::RelojManual reloj;
    prueba::Avisos avisos;
    ParFalso::Registro registro;
    const std::string ruta = ruta_cache(INFO.huella);
    const std::vector<std::uint8_t> envenenada = prueba::cache_envenenada(INFO.huella, INFO.ancho, ID, 0xBD);
};

TEST_F(AdjuntoCache, LoPlantadoNoSeAdjuntaSeSigueConElParYSeDiceUnaVez) {
    struct Caso {
        const char* nombre;
        bool solo_root;
        std::function<void()> plantar;
        std::string motivo;
    };
    const std::string fuera = dir / "fuera";
    const std::vector<Caso> casos{
        {"enlace a una caché válida", false,
         [&] { prueba::plantar(fuera, envenenada, 0660); ASSERT_EQ(::symlink(fuera.c_str(), ruta.c_str()), 0); },
         "es un enlace simbólico (dueño: "},
        {"fichero 0666", false, [&] { prueba::plantar(ruta, envenenada, 0666); },
         "otros usuarios pueden escribirlo (modo 0666) (dueño: "},
        {"fichero de otro dueño", true,
         [&] { prueba::plantar(ruta, envenenada, 0644); ASSERT_EQ(::chown(ruta.c_str(), 65534, 65534), 0); },
         "es de otro usuario (dueño: "},
        {"FIFO", false, [&] { ASSERT_EQ(::mkfifo(ruta.c_str(), 0666), 0); }, "no es un fichero regular (dueño: "},
        {"directorio", false, [&] { ASSERT_EQ(::mkdir(ruta.c_str(), 0777), 0); }, "no es un fichero regular (dueño: "},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        if (caso.solo_root && ::geteuid() != 0) {
            std::printf("[ SALTADO  ] %s: hace falta root para plantar un fichero de otro dueño\n", caso.nombre);
            continue;
        }
        std::filesystem::remove_all(ruta);
        std::filesystem::remove_all(fuera);
        caso.plantar();
        if (HasFatalFailure()) return;
        ParFalso par(dir / "a.sock", ParFalso::tabla(INFO, &registro));
        auto c = conectado(par.direccion());
        for (int revision = 0; revision < 3; ++revision) {
            pedir_la_buena(*c);
            EXPECT_FALSE(c->cache.adjunta());
            reloj.avanzar(segundos(30));
        }
        const std::string dicho = avisos.leer();
        const std::string inicio = "zelvar: no se usa la caché compartida " + ruta + ": " + caso.motivo;
        EXPECT_EQ(dicho.rfind(inicio, 0), 0u) << dicho;
        EXPECT_EQ(std::count(dicho.begin(), dicho.end(), '\n'), 1) << dicho;
        EXPECT_NE(dicho.find("; se sigue sin ella\n"), std::string::npos) << dicho;
    }
}

// Cuando el agente deja en su sitio un fichero bueno, la revisión siguiente lo adjunta, lo cuenta
// y ya no avisa; un problema nuevo tras eso vuelve a decirse.
TEST_F(AdjuntoCache, TrasUnRechazoSeAdjuntaElFicheroBuenoYSeCuenta) {
    prueba::plantar(ruta, envenenada, 0666);
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO, &registro));
    auto c = conectado(par.direccion());
    EXPECT_FALSE(c->cache.adjunta());
    EXPECT_NE(avisos.leer(), "");

    ASSERT_EQ(::unlink(ruta.c_str()), 0);
    CacheFilas agente = crear_cache(INFO.huella, INFO.ancho, 64);
    insertar_fila(agente, ID, prueba::fila_de(ID, INFO.ancho).data());
    reloj.avanzar(segundos(30));
    pedir_la_buena(*c);
    EXPECT_TRUE(c->cache.adjunta());
    EXPECT_EQ(leer_contadores(agente).aciertos, 1u);
    EXPECT_EQ(registro.peticiones(), 0);
    EXPECT_EQ(avisos.leer(), "");

    // El agente se va y alguien planta un enlace: el cliente suelta la caché y lo vuelve a decir.
    soltar_cache(agente);
    ASSERT_EQ(::unlink(ruta.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", ruta.c_str()), 0);
    reloj.avanzar(segundos(30));
    pedir_la_buena(*c);
    EXPECT_NE(avisos.leer().find("es un enlace simbólico"), std::string::npos);
}

// El usuario del agente sale del socket "unix:" conectado; por TCP no hay agente que valga.
TEST_F(AdjuntoCache, ElUsuarioDelAgenteEsElDelOtroLadoDelSocket) {
    ParFalso local(dir / "a.sock", ParFalso::tabla(INFO));
    auto c = conectado(local.direccion());
    ASSERT_TRUE(c->uid_agente.has_value());
    EXPECT_EQ(*c->uid_agente, ::geteuid());
    ParFalso tcp(ParFalso::tabla(INFO));
    auto d = conectado(tcp.direccion());
    EXPECT_FALSE(d->uid_agente.has_value());
}

}  // namespace
}  // namespace zelvar
