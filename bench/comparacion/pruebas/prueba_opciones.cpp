// Opciones de las órdenes y direcciones de los almacenes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "comparacion/plan.hpp"

namespace zelvar::comparacion {
namespace {

Opciones leer(std::vector<const char*> args) { return Opciones(static_cast<int>(args.size()), args.data(), 0); }

TEST(Opciones, LeeTextosEnterosYListas) {
    // --tabla appears twice.
    const Opciones o = leer({"--tabla", "/t", "--rondas", "7", "--procesos", "1,2,4", "--tabla", "/u"});
    EXPECT_EQ(o.texto("tabla"), "/u");  // la última gana
    EXPECT_EQ(o.entero("rondas"), 7u);
    // A missing option falls back to the given default text, which is parsed as usual.
    EXPECT_EQ(o.entero("plazo-ms", "300"), 300u);
    // A comma-separated list becomes integers, and a missing list uses its default.
    EXPECT_EQ(o.lista("procesos", "9"), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(o.lista("otra", "3"), (std::vector<int>{3}));
    EXPECT_EQ(o.texto("falta", "x"), "x");
    EXPECT_THROW((void)o.texto("falta"), std::invalid_argument);
}

TEST(Opciones, RechazaLoMalFormado) {
    // A word without the leading dashes, and a flag with no value after it, are rejected when
    // parsing.
    EXPECT_THROW(leer({"tabla", "/t"}), std::invalid_argument);
    EXPECT_THROW(leer({"--tabla"}), std::invalid_argument);
    // Each value is malformed: letters after digits, an empty list item, list items 0 and 65, and
    // an empty text read as an integer.
    const Opciones o = leer({"--n", "12a", "--l", "1,,2", "--c", "0", "--g", "65", "--v", ""});
    EXPECT_THROW((void)o.entero("n"), std::invalid_argument);
    EXPECT_THROW((void)o.lista("l", ""), std::invalid_argument);
    EXPECT_THROW((void)o.lista("c", ""), std::invalid_argument);
    EXPECT_THROW((void)o.lista("g", ""), std::invalid_argument);
    EXPECT_THROW((void)o.entero("v"), std::invalid_argument);
}

TEST(Direccion, UnixYTcp) {
    // The unix: prefix gives a socket path; host:port leaves the path empty.
    const Direccion u = leer_direccion("unix:/tmp/r.sock");
    EXPECT_EQ(u.ruta, "/tmp/r.sock");
    const Direccion t = leer_direccion("127.0.0.1:6379");
    EXPECT_TRUE(t.ruta.empty());
    EXPECT_EQ(t.host, "127.0.0.1");
    EXPECT_EQ(t.puerto, 6379);
    // The cases are an empty path, a missing port, an empty host, port 0, a port above 65535 and a
    // port with trailing letters.
    for (const char* mala : {"unix:", "sinpuerto", ":80", "h:0", "h:70000", "h:8x"}) {
        EXPECT_THROW((void)leer_direccion(mala), std::invalid_argument) << mala;
    }
}

}  // namespace
}  // namespace zelvar::comparacion
