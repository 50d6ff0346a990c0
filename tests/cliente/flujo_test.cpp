// Peticiones en flujos con el sustituto del driver ya cargado en el proceso.
#include "cliente/flujo.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "apoyo/directorio_cache.hpp"
#include "ayuda_cliente.hpp"
#include "par_falso.hpp"
#include "sustituto_driver/sustituto.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

using prueba::ParFalso;

const InfoTabla INFO{500, 8, 1, 0, 0x4242};

// Manejadores de flujo: cualquier dirección distinta sirve.
int flujo_a, flujo_b;

class Flujos : public ::testing::Test {
protected:
    void TearDown() override { sustituto_rechazar(0); }

    std::unique_ptr<Cliente> conectado(const std::string& direccion, bool degradar) {
        auto c = prueba::cliente_de_prueba({direccion}, reloj, avisos);
        c->degradar = degradar;
        EXPECT_TRUE(conectar_lista(*c)) << c->ultimo_error;
        return c;
    }

    // La caché de cada prueba, en un directorio propio del directorio temporal del sistema.
    const prueba::DirectorioCache dir{std::filesystem::temp_directory_path()};
    prueba::RelojManual reloj;
    prueba::Avisos avisos;
    ParFalso::Registro registro;
};

TEST_F(Flujos, PeticionesEnElOrdenDelFlujoYSinSolaparseEntreFlujos) {
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO, &registro));
    auto c = conectado(par.direccion(), true);
    std::vector<std::int64_t> ids(40);
    std::vector<std::vector<std::uint8_t>> destinos(40, std::vector<std::uint8_t>(INFO.ancho));
    for (int i = 0; i < 40; ++i) {
        ids[i] = i;
        void* flujo = i % 2 == 0 ? &flujo_a : &flujo_b;
        ASSERT_EQ(traer_filas_en_flujo(c.get(), flujo, &ids[i], 1, 0, 1000, destinos[i].data(), 0, nullptr, 0), 0);
    }
    sustituto_esperar(&flujo_a);
    sustituto_esperar(&flujo_b);
    std::vector<std::uint32_t> pares, impares;
    for (const auto& p : registro.peticiones_en_orden()) {
        ASSERT_EQ(p.size(), 1u);
        (p[0] % 2 == 0 ? pares : impares).push_back(p[0]);
    }
    ASSERT_EQ(pares.size(), 20u);
    ASSERT_EQ(impares.size(), 20u);
    for (std::uint32_t k = 0; k < 20; ++k) {
        EXPECT_EQ(pares[k], 2 * k);
        EXPECT_EQ(impares[k], 2 * k + 1);
    }
    for (int i = 0; i < 40; ++i) EXPECT_EQ(destinos[i], prueba::fila_de(static_cast<std::uint32_t>(i), INFO.ancho));
}

TEST_F(Flujos, RechazoDelDriverYBuferesAcotados) {
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO));
    auto c = conectado(par.direccion(), true);
    const std::int64_t id = 1;
    std::uint8_t destino[8];
    for (int codigo : {400, -7}) {
        sustituto_rechazar(codigo);
        char error[64] = "";
        EXPECT_EQ(traer_filas_en_flujo(c.get(), &flujo_a, &id, 1, 0, 10, destino, 0, error, sizeof error), -1);
        EXPECT_EQ(std::string(error), "cuLaunchHostFunc devolvió " + std::to_string(codigo));
    }
    char intacto[8] = "intacto";
    EXPECT_EQ(traer_filas_en_flujo(c.get(), &flujo_a, &id, 1, 0, 10, destino, 0, intacto, 0), -1);
    EXPECT_EQ(traer_filas_en_flujo(c.get(), &flujo_a, &id, 1, 0, 10, destino, 0, nullptr, 64), -1);
    EXPECT_STREQ(intacto, "intacto");
}

TEST_F(Flujos, UnRegistroConservadoSeEjecutaCadaVezConLosIdsDelMomento) {
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO));
    auto c = conectado(par.direccion(), true);
    std::int64_t id = 10;
    std::vector<std::uint8_t> destino(INFO.ancho);
    ASSERT_EQ(traer_filas_en_flujo(c.get(), &flujo_a, &id, 1, 0, 1000, destino.data(), 1, nullptr, 0), 0);
    sustituto_esperar(&flujo_a);
    EXPECT_EQ(destino, prueba::fila_de(10, INFO.ancho));
    void (*funcion)(void*) = nullptr;
    void* datos = nullptr;
    sustituto_ultima(&funcion, &datos);
    for (std::int64_t otro : {20, 30}) {  // el driver repite la misma función de host
        id = otro;
        ASSERT_EQ(cuLaunchHostFunc(&flujo_a, funcion, datos), 0);
        sustituto_esperar(&flujo_a);
        EXPECT_EQ(destino, prueba::fila_de(static_cast<std::uint32_t>(otro), INFO.ancho));
    }
    const std::unique_ptr<PedidoFlujo> conservado(static_cast<PedidoFlujo*>(datos));  // nadie más lo libera
    EXPECT_TRUE(conservado->conservar);
}

TEST_F(Flujos, RegistroDeErroresDelProcesoYModoDegradado) {
    char texto[256] = "x";
    EXPECT_EQ(errores_en_flujo(texto, sizeof texto), 0u);
    EXPECT_STREQ(texto, "");

    // Con degradar encendido, un par caído da ceros y no cuenta como fallo.
    auto par = std::make_unique<ParFalso>(dir / "a.sock", ParFalso::tabla(INFO));
    auto degradado = conectado(par->direccion(), true);
    auto uno = conectado(par->direccion(), false);
    par.reset();
    auto otro_par = std::make_unique<ParFalso>(dir / "b.sock", ParFalso::tabla(INFO));
    auto dos = conectado(otro_par->direccion(), false);
    degradado->fd.cerrar();
    uno->fd.cerrar();
    const std::int64_t id = 3;
    std::vector<std::uint8_t> destino(INFO.ancho, 0xEE);
    ASSERT_EQ(traer_filas_en_flujo(degradado.get(), &flujo_a, &id, 1, 0, 1000, destino.data(), 0, nullptr, 0), 0);
    sustituto_esperar(&flujo_a);
    EXPECT_EQ(destino, std::vector<std::uint8_t>(INFO.ancho, 0));
    EXPECT_NE(avisos.leer().find("zelvar: servidor unix:"), std::string::npos);
    EXPECT_EQ(errores_en_flujo(nullptr, 0), 0u);

    // Dos fallos de Clientes distintos: cuenta 2 y guarda el texto del último.
    ASSERT_EQ(traer_filas_en_flujo(uno.get(), &flujo_a, &id, 1, 0, 1000, destino.data(), 0, nullptr, 0), 0);
    sustituto_esperar(&flujo_a);
    otro_par.reset();  // el par de `dos` ya no está
    dos->fd.cerrar();
    ASSERT_EQ(traer_filas_en_flujo(dos.get(), &flujo_b, &id, 1, 0, 1000, destino.data(), 0, nullptr, 0), 0);
    sustituto_esperar(&flujo_b);
    EXPECT_EQ(errores_en_flujo(texto, sizeof texto), 2u);
    EXPECT_EQ(std::string(texto), "no se puede conectar con " + (dir / "b.sock") + ": No such file or directory");
    EXPECT_EQ(destino, std::vector<std::uint8_t>(INFO.ancho, 0));
}

// fork() mientras otro hilo tiene el registro de errores (lo toma al anotar un fallo del driver o
// al leerlo): fork() espera a que lo suelte y el hijo puede leer el registro en vez de quedarse
// bloqueado para siempre en un cerrojo que nadie soltará.
TEST(FlujosYFork, ElHijoNoHeredaTomadoElRegistroDeErrores) {
    char texto[64];
    (void)errores_en_flujo(texto, sizeof texto);  // el primer uso inscribe el cerrojo
    std::atomic<bool> tomado{false}, acabar{false};
    std::thread otro([&] {
        {
            const Cerrojo bloqueo(cerrojo_del_registro_de_errores());
            tomado = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // Vivo hasta después del fork(): en el hijo, un hilo ya terminado y sin unir sería para
        // ThreadSanitizer un hilo perdido.
        while (!acabar) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!tomado) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        ::alarm(10);  // con el cerrojo heredado tomado, la lectura no volvería nunca
        (void)errores_en_flujo(texto, sizeof texto);
        ::_exit(0);
    }
    acabar = true;
    otro.join();
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << "estado del hijo " << estado;
}

}  // namespace
}  // namespace zelvar
