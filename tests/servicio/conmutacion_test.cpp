/*
 * Exercises how conseguir_filas moves between a network server and the local table file. The
 * fixture builds an agent with a manual clock (`ahora`), a fake peer on a Unix socket path, a
 * switch threshold of 3 failures and a 30 s retry period. Tests advance the clock to cross those
 * limits and compare the captured output lines. Rows from the file and from the fake peer differ,
 * so pedir can tell which source served each request.
 */
#include "servicio/conmutacion.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "apoyo/directorio_cache.hpp"
#include "apoyo/variable_de_entorno.hpp"
#include "apoyo/captura_salida.hpp"
#include "cliente/par_falso.hpp"
#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/sello.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

using prueba::ParFalso;
using prueba::Peticion;

constexpr std::uint32_t ANCHO = 8;

// Un agente con reloj manual, un fichero de tabla y, si se pide, un enlace con un par falso.
class Conmutacion : public ::testing::Test {
protected:
    void SetUp() override {
        // The table has 100 rows of ANCHO bytes with seed 3, the same seed pedir passes to
        // fila_reproducible to recompute the file's row.
        escribir_tabla(dir / "t.safetensors", OpcionesTabla{100, ANCHO, 0, 3, "ple"});
        (void)sellar_tabla(dir / "t.safetensors");  // sin aviso de tabla sin sello al abrir el disco
        const Tabla t = leer_tabla(dir / "t.safetensors");
        info = InfoTabla{t.filas, t.ancho, t.escala, 0, huella_de(t.cabecera)};
        a.info = info;
        // The agent reads time only through this lambda, so tests move time by changing `ahora`
        // instead of sleeping.
        a.reloj = [this] { return ahora; };
        a.servidor = "unix:" + (dir / "s.sock");
        a.fallos_para_disco = 3;
        a.reintento_red = 30;
    }
    void abrir_disco() {
        a.disco.hilos = 2;
        a.disco.abrir(dir / "t.safetensors", 0);
    }
    void enlazar() { a.cliente.store(crear_cliente(a.servidor.c_str(), nullptr, 0)); }

    // Pide la fila `id`; devuelve si llegó y deja en `de_disco` si es la del fichero.
    bool pedir(std::uint64_t id, bool* de_disco = nullptr) {
        // The 0xEE fill means a row left unwritten matches neither the file's version nor the
        // peer's.
        std::vector<std::uint8_t> fila(ANCHO, 0xEE), del_fichero(ANCHO);
        const std::uint32_t ids[] = {static_cast<std::uint32_t>(id)};
        const bool ok = conseguir_filas(a, ids, fila.data());
        fila_reproducible(3, id, del_fichero.data(), ANCHO);
        // A row equal to the file's counts as served from disk. Any other successful row must be
        // the peer's version of that id.
        if (de_disco) *de_disco = ok && fila == del_fichero;
        if (ok && fila != del_fichero) {
            EXPECT_EQ(fila, prueba::fila_de(static_cast<std::uint32_t>(id), ANCHO));
        }
        return ok;
    }

    const prueba::DirectorioCache dir{std::filesystem::temp_directory_path()};
    const prueba::VariableDeEntorno degradar{"ZELVAR_DEGRADAR", "0"};
    InfoTabla info{};
    Instante ahora = segundos(500);
    Agente a;
    prueba::CapturaSalida salida;
};

// Un par que contesta SIN_ORIGEN mientras `caido` sea cierto: el enlace falla sin reconectar.
ParFalso::Guion par_que_falla(InfoTabla info, std::atomic<bool>& caido, ParFalso::Registro& registro) {
    // Each request is counted under the registry's mutex before answering. The reply depends on
    // `caido`: SIN_ORIGEN while it is true, real rows otherwise. The flag is read on every
    // request, so a test can flip it mid-run.
    return ParFalso::con_filas(info, [&caido, &registro, info](int fd, const Peticion& p) {
        {
            const std::lock_guard l(registro.m);
            ++registro.filas_pedidas;
        }
        if (caido) return prueba::enviar_cabecera(fd, respuesta_para(p.cabecera, Estado::SIN_ORIGEN));
        return prueba::responder_filas(fd, p, info.ancho);
    });
}

// Ids 1 and 2 fail over the network, and the third consecutive failure switches to disk, which
// serves id 3. At +29 s the network is not touched. At +30 s one retry (request 4) fails and disk
// serves id 5. At +95 s the retry succeeds, so id 6 comes from the server, and the message reports
// 95 s and three disk rows (ids 3, 4 and 5).
TEST_F(Conmutacion, PasaAlDiscoTrasElUmbralYVuelveALaRed) {
    std::atomic<bool> caido{true};
    ParFalso::Registro registro;
    ParFalso par(dir / "s.sock", par_que_falla(info, caido, registro));
    abrir_disco();
    enlazar();
    (void)salida.leer();
    bool de_disco = false;
    EXPECT_FALSE(pedir(1));
    EXPECT_FALSE(pedir(2));
    // The two failures below the threshold produce a single message, not one per request.
    EXPECT_EQ(salida.leer(), "sin servidor (el agente local no tiene servidor ni disco para estas filas)\n");
    EXPECT_TRUE(pedir(3, &de_disco));
    EXPECT_TRUE(de_disco);
    EXPECT_EQ(salida.leer(), "3 fallos de red seguidos: se pasa al disco local (" + (dir / "t.safetensors") +
                                 "); la red se reintenta cada 30 s\n");
    ahora += segundos(29);
    EXPECT_TRUE(pedir(4, &de_disco));
    EXPECT_TRUE(de_disco);
    EXPECT_EQ(registro.peticiones(), 3);  // dentro del periodo la red ni se toca
    ahora += segundos(1);                  // el reintento falla: se sirve del disco igualmente
    EXPECT_TRUE(pedir(5, &de_disco));
    EXPECT_TRUE(de_disco);
    EXPECT_EQ(registro.peticiones(), 4);
    caido = false;
    ahora += segundos(65);
    EXPECT_TRUE(pedir(6, &de_disco));
    EXPECT_FALSE(de_disco);
    EXPECT_EQ(salida.leer(),
              "la red vuelve a responder tras 95 s en modo disco (3 filas leídas del disco); se deja el disco\n");
    EXPECT_EQ(a.filas_del_servidor.load(), 1u);
    EXPECT_TRUE(pedir(7, &de_disco));
    EXPECT_FALSE(de_disco);
}

// With no file open, reaching the threshold switches nothing. All five requests fail over the
// network, and the recovery message reports the number of consecutive failures instead of time
// spent on disk.
TEST_F(Conmutacion, SinFicheroSeSigueEnLaRedYSeCuentanLosFallos) {
    std::atomic<bool> caido{true};
    ParFalso::Registro registro;
    ParFalso par(dir / "s.sock", par_que_falla(info, caido, registro));
    enlazar();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(pedir(1));
    caido = false;
    EXPECT_TRUE(pedir(1));
    EXPECT_EQ(salida.leer(), "sin servidor (el agente local no tiene servidor ni disco para estas filas)\n"
                             "la red vuelve a responder tras 5 fallos seguidos\n");
}

// A peer that appears after the first failure is not contacted until the 30 s period has passed,
// as its zero connection count at +29 s shows. At +30 s the link is made and disk is dropped.
TEST_F(Conmutacion, SinEnlaceLeeDelDiscoYLoBuscaCadaPeriodo) {
    abrir_disco();
    bool de_disco = false;
    EXPECT_TRUE(pedir(1, &de_disco));  // el primer fallo intenta enlazar (sin registro) y lee del disco
    EXPECT_TRUE(de_disco);
    ParFalso par(dir / "s.sock", ParFalso::tabla(info));
    ahora += segundos(29);
    EXPECT_TRUE(pedir(2, &de_disco));
    EXPECT_TRUE(de_disco);
    EXPECT_EQ(par.conexiones(), 0);
    ahora += segundos(1);
    EXPECT_TRUE(pedir(3, &de_disco));
    EXPECT_FALSE(de_disco);
    EXPECT_EQ(salida.leer(), "servidor " + a.servidor + " disponible: se deja el disco\n");
}

// Un servidor de otra tabla, o de la misma huella con otro ancho de fila, nunca se usa.
TEST_F(Conmutacion, ServidorDeOtraTablaOConOtroAnchoNoSeUsa) {
    abrir_disco();
    struct Caso {
        InfoTabla servidor;
        std::string linea;
    };
    const Caso casos[] = {
        {{info.filas, info.ancho, info.escala, 0, 0xABCDEF}, "el servidor " + a.servidor +
                                                                 " sirve otra tabla (0000000000abcdef); se sigue con el disco\n"},
        {{info.filas, info.ancho * 2, info.escala, 0, info.huella},
         "el servidor " + a.servidor + " sirve la tabla con otro ancho de fila (16 B en vez de 8 B); se sigue con el disco\n"},
    };
    // Each case starts a fresh peer and moves the clock 30 s so a retry is due. A different
    // fingerprint, or the same fingerprint with a different row width, is refused, and the file
    // serves the row.
    for (const Caso& k : casos) {
        ParFalso par(dir / "s.sock", ParFalso::tabla(k.servidor));
        ahora += segundos(30);
        bool de_disco = false;
        EXPECT_TRUE(pedir(4, &de_disco));
        EXPECT_TRUE(de_disco);
        // A null client shows the mismatched link was discarded rather than kept for later
        // requests.
        EXPECT_EQ(a.cliente.load(), nullptr);
        EXPECT_EQ(salida.leer(), k.linea);
    }
}

}  // namespace
}  // namespace zelvar
