/*
 * Checks how a client opens a cache file that an agent created with crear_cache. A valid file gets
 * its own mapping, sharing rows, marks and counters with the agent. A table of header and size
 * corruptions fixes which Apertura each case gives. Any open that is not valida must leave the
 * CacheFilas empty, even if it held another cache before. inodo_de follows symlinks and gives
 * nullopt for a path that does not exist.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "apoyo/directorio_cache.hpp"
#include "cliente/cache/filas_de_prueba.hpp"

namespace zelvar {
namespace {

using prueba::fila_de;

// A failed ASSERT here returns only from recortar; the calling lambda goes on.
void recortar(const std::string& ruta, off_t tam) { ASSERT_EQ(::truncate(ruta.c_str(), tam), 0) << ruta; }

class AbrirCache : public ::testing::Test {
protected:
    prueba::DirectorioCache dir;

    // The empty state expected after a rejected open: no mapping, no header, zero sizes and
    // fields, and no lock descriptor.
    static void vaciar_esperando(const CacheFilas& c) {
        EXPECT_FALSE(c.adjunta());
        EXPECT_EQ(c.encabezado, nullptr);
        EXPECT_EQ(c.longitud + c.num_conjuntos + c.huella + c.ancho + c.inodo, 0u);
        EXPECT_EQ(c.cerrojo, -1);
    }
};

TEST_F(AbrirCache, FicheroValidoSeMapeaYLeeLasFilasDelAgente) {
    // 16 rows at 8 ways per set give 2 sets, so the file is 64 header bytes + 2 × 1472 = 3008
    // bytes.
    CacheFilas agente = crear_cache(21, 48, 16);
    insertar_fila(agente, 9, fila_de(9, 48).data());
    const std::string p = ruta_cache(21);

    CacheFilas cliente;
    ASSERT_EQ(abrir_cache_existente(p, 21, cliente), Apertura::valida);
    EXPECT_TRUE(cliente.adjunta());
    EXPECT_NE(cliente.mapa, agente.mapa);
    EXPECT_EQ(static_cast<void*>(cliente.encabezado), cliente.mapa);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(cliente.conjuntos), static_cast<std::uint8_t*>(cliente.mapa) + 64);
    EXPECT_EQ(cliente.longitud, 64u + 2 * 1472);
    EXPECT_FALSE(cliente.reutilizada);
    EXPECT_EQ(cliente.num_conjuntos, 2u);
    EXPECT_EQ(cliente.huella, 21u);
    EXPECT_EQ(cliente.ancho, 48u);
    EXPECT_EQ(cliente.inodo, agente.inodo);
    // Only the agent holds the lock; opening as a client takes none.
    EXPECT_EQ(cliente.cerrojo, -1);

    std::vector<std::uint8_t> leida(48);
    ASSERT_TRUE(buscar_fila(cliente, 9, leida.data()));
    EXPECT_EQ(leida, fila_de(9, 48));
    // Lo que un proceso escribe lo ve el otro: filas nuevas, marcas y contadores.
    insertar_fila(agente, 10, fila_de(10, 48).data());
    EXPECT_TRUE(buscar_fila(cliente, 10, leida.data()));
    // The client adds 2 hits and 1 miss, and the agent's own mapping reads those same values.
    sumar_contadores(cliente, 2, 1);
    EXPECT_EQ(leer_contadores(agente).aciertos, 2u);
    EXPECT_EQ(leer_contadores(agente).fallos, 1u);
}

TEST_F(AbrirCache, FicherosQueNoSirven) {
    struct Caso {
        const char* nombre;
        std::function<void(const std::string& ruta, CabeceraCache& h)> preparar;
        Apertura esperada;
    };
    const auto nada = [](const std::string&, CabeceraCache&) {};
    // Boundaries checked: a width of 160 is accepted and 161 is not. A file under 64 bytes counts
    // as sin_fichero, like a missing one. 2^62 sets times 1472 overflows 64 bits. A header saying
    // 2 sets, or a file one byte longer than 64 + 4 × 1472, no longer matches the size.
    const Caso casos[] = {
        {"válido", nada, Apertura::valida},
        {"no existe", [](const std::string& p, CabeceraCache&) { ::unlink(p.c_str()); }, Apertura::sin_fichero},
        {"menos de 64 bytes", [](const std::string& p, CabeceraCache&) { recortar(p, 63); },
         Apertura::sin_fichero},
        {"sin magia", [](const std::string&, CabeceraCache& h) { h.magia[0] = 0; }, Apertura::no_valida},
        {"otra huella", [](const std::string&, CabeceraCache& h) { h.huella = 99; }, Apertura::no_valida},
        {"otras vías", [](const std::string&, CabeceraCache& h) { h.vias = 4; }, Apertura::no_valida},
        {"ancho 0", [](const std::string&, CabeceraCache& h) { h.ancho = 0; }, Apertura::no_valida},
        {"ancho 161", [](const std::string&, CabeceraCache& h) { h.ancho = 161; }, Apertura::no_valida},
        {"ancho 160", [](const std::string&, CabeceraCache& h) { h.ancho = 160; }, Apertura::valida},
        {"cero conjuntos", [](const std::string&, CabeceraCache& h) { h.num_conjuntos = 0; }, Apertura::no_valida},
        {"conjuntos no potencia de dos", [](const std::string&, CabeceraCache& h) { h.num_conjuntos = 3; },
         Apertura::no_valida},
        {"conjuntos que desbordan el producto",
         [](const std::string&, CabeceraCache& h) { h.num_conjuntos = std::uint64_t{1} << 62; }, Apertura::no_valida},
        {"un conjunto de menos", [](const std::string&, CabeceraCache& h) { h.num_conjuntos = 2; },
         Apertura::no_valida},
        {"un byte de más", [](const std::string& p, CabeceraCache&) { recortar(p, 64 + 4 * 1472 + 1); },
         Apertura::no_valida},
    };
    // A new hash per case keeps each case's file separate from the others.
    std::uint64_t huella = 30;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ++huella;
        {
            // The agent goes out of scope at the end of this block, so the header edit, made
            // through its mapping, is already in the file when the client opens it.
            CacheFilas agente = crear_cache(huella, 48, 32);  // 4 conjuntos
            caso.preparar(ruta_cache(huella), *agente.encabezado);
        }
        // The client starts attached to a different cache, so a rejected open must also release
        // that one.
        CacheFilas cliente = crear_cache(999, 8, 8);  // lo que tuviera antes se suelta
        const Apertura r = abrir_cache_existente(ruta_cache(huella), huella, cliente);
        EXPECT_EQ(r, caso.esperada);
        if (r == Apertura::valida) {
            EXPECT_TRUE(cliente.adjunta());
            EXPECT_EQ(cliente.huella, huella);
            EXPECT_EQ(cliente.cerrojo, -1);
        } else {
            vaciar_esperando(cliente);
        }
    }
}

TEST_F(AbrirCache, InodoDeUnaRuta) {
    const CacheFilas agente = crear_cache(40, 8, 8);
    const std::string p = ruta_cache(40);
    struct stat e {};
    ASSERT_EQ(::stat(p.c_str(), &e), 0);
    EXPECT_EQ(inodo_de(p), static_cast<std::uint64_t>(e.st_ino));
    const std::string enlace = dir.ruta() + "/enlace";
    ASSERT_EQ(::symlink(p.c_str(), enlace.c_str()), 0);
    // The symlink resolves to the target's inode, not the link's own.
    EXPECT_EQ(inodo_de(enlace), static_cast<std::uint64_t>(e.st_ino));
    EXPECT_EQ(inodo_de(dir.ruta() + "/no-existe"), std::nullopt);
}

}  // namespace
}  // namespace zelvar
