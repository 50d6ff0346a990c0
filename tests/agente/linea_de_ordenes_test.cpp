/*
 * Tests the agent's command-line parser: each rejected command line yields no options and exactly
 * its error text, ending in a newline, while an accepted line keeps the last value given for an
 * option and fills in the defaults.
 */
#include "agente/linea_de_ordenes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvar {
namespace {

// Puts the program name first, as in main's argv, so each case lists only its options.
AnalisisOrdenes analizar(std::vector<const char*> args) {
    args.insert(args.begin(), "zelvar-agente");
    return analizar_ordenes(static_cast<int>(args.size()), args.data());
}

TEST(LineaDeOrdenes, ErroresConSuTextoExacto) {
    const std::string uso =
        "uso: zelvar-agente --servidor host:puerto [--socket ruta] [--filas N] [--fichero ple-fp8.safetensors] "
        "[--hilos-disco N]\n";
    struct Caso {
        std::vector<const char*> args;
        std::string error;
    };
    // A lone --help is reported as missing its value, while "--help x" and "--servidor=a:1 x" both
    // end in the usage text; numbers must be plain decimal within range, so zero, negatives, hex
    // and suffixes fail; --socket alone does not count as a source.
    const Caso casos[] = {
        {{}, "hace falta --servidor, --fichero o los dos\n"},
        {{"--help"}, "falta el valor de --help\n"},
        {{"--help", "x"}, uso},
        {{"--servidor=a:1", "x"}, uso},
        {{"--fichero", "t", "--filas"}, "falta el valor de --filas\n"},
        {{"--fichero", "t", "--filas", "0"}, "valor no válido para --filas: 0\n"},
        {{"--fichero", "t", "--filas", "-1"}, "valor no válido para --filas: -1\n"},
        {{"--fichero", "t", "--filas", "0x10"}, "valor no válido para --filas: 0x10\n"},
        {{"--fichero", "t", "--filas", "12k"}, "valor no válido para --filas: 12k\n"},
        {{"--fichero", "t", "--filas", "68719476737"}, "valor no válido para --filas: 68719476737\n"},
        {{"--fichero", "t", "--hilos-disco", "1025"}, "valor no válido para --hilos-disco: 1025\n"},
        {{"--fichero", "t", "--fallos-para-disco", "1048577"}, "valor no válido para --fallos-para-disco: 1048577\n"},
        {{"--fichero", "t", "--reintento-red", "86401"}, "valor no válido para --reintento-red: 86401\n"},
        {{"--socket", "/tmp/s"}, "hace falta --servidor, --fichero o los dos\n"},
    };
    for (const Caso& k : casos) {
        const AnalisisOrdenes r = analizar(k.args);
        EXPECT_FALSE(r.opciones.has_value()) << k.error;
        EXPECT_EQ(r.error, k.error);
    }
}

TEST(LineaDeOrdenes, ValoresAceptados) {
    // Each upper limit is accepted exactly, a leading plus sign is allowed, the second --fichero
    // replaces the first, and the word after --servidor is taken as its value even though it looks
    // like an option.
    const AnalisisOrdenes r = analizar({"--fichero", "a", "--hilos-disco", "1024", "--reintento-red", "86400", "--filas",
                                        "68719476736", "--fallos-para-disco", "+5", "--fichero", "b", "--servidor",
                                        "--fichero"});
    ASSERT_TRUE(r.opciones.has_value()) << r.error;
    const Opciones& o = *r.opciones;
    EXPECT_EQ(o.fichero, "b");
    EXPECT_EQ(o.servidor, "--fichero");
    EXPECT_EQ(o.hilos_disco, 1024);
    EXPECT_EQ(o.reintento_red, 86400);
    EXPECT_EQ(o.filas, 68719476736ull);
    EXPECT_EQ(o.fallos_para_disco, 5);
    // Without --socket the default path is used.
    EXPECT_EQ(o.socket, "/run/zelvar/agente.sock");

    // With only --servidor, every numeric option keeps its default.
    const AnalisisOrdenes defecto = analizar({"--servidor", "nodo:7000"});
    ASSERT_TRUE(defecto.opciones.has_value());
    EXPECT_EQ(defecto.opciones->filas, 16777216u);
    EXPECT_EQ(defecto.opciones->hilos_disco, 64);
    EXPECT_EQ(defecto.opciones->fallos_para_disco, 10);
    EXPECT_EQ(defecto.opciones->reintento_red, 30);
}

}  // namespace
}  // namespace zelvar
