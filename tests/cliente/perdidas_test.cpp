// Simulación de pérdidas. Los ajustes se leen una vez por proceso: este ejecutable fija
// ZELVAR_PERDIDAS=0.5 y ZELVAR_RELLENO=anterior antes de la primera petición.
#include "cliente/perdidas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "apoyo/variable_de_entorno.hpp"
#include "ayuda_cliente.hpp"
#include "cliente/obtener_filas.hpp"
#include "par_falso.hpp"

namespace zelvar {
namespace {

// Settings that differ from the defaults only in the loss fraction.
AjustesPerdidas con(double p) {
    AjustesPerdidas a;
    a.perdidas = p;
    return a;
}

// A fraction of 1 or more loses every non-negative id but never a negative one. A fraction of 0, a
// negative one or NaN loses none of ids 0 to 999.
TEST(Perdidas, FraccionesExtremasYNoValidas) {
    for (double p : {1.0, 2.0}) {
        EXPECT_TRUE(fila_perdida(0, con(p)));
        EXPECT_TRUE(fila_perdida(123456789, con(p)));
        EXPECT_FALSE(fila_perdida(-1, con(p)));
    }
    for (double p : {0.0, -0.5, std::nan("")}) {
        for (std::int64_t v = 0; v < 1000; ++v) ASSERT_FALSE(fila_perdida(v, con(p))) << p;
    }
}

// Loss depends only on the id and the fraction: at 0.5, between 48% and 52% of 100000 ids are
// lost, and asking twice about 4242 gives the same answer.
TEST(Perdidas, LaMitadAproximadamenteYSiempreLosMismos) {
    int perdidas = 0;
    for (std::int64_t v = 0; v < 100000; ++v) perdidas += fila_perdida(v, con(0.5));
    EXPECT_GT(perdidas, 48000);
    EXPECT_LT(perdidas, 52000);
    EXPECT_EQ(fila_perdida(4242, con(0.5)), fila_perdida(4242, con(0.5)));
}

// Reads the environment on each call, unlike ajustes_de_perdidas. "abc" gives 0, "0.5x" keeps its
// leading 0.5, and the fill mode must be exactly "anterior": a different case or a trailing space
// rejects it. Unset variables give the defaults.
TEST(Perdidas, LecturaDelEntorno) {
    struct Caso {
        const char* perdidas;
        const char* relleno;
        double fraccion;
        bool anterior;
    };
    const Caso casos[] = {
        {"0.25", "anterior", 0.25, true},
        {"abc", "Anterior", 0.0, false},
        {"0.5x", "anterior ", 0.5, false},
        {nullptr, nullptr, 0.0, false},
    };
    // nullptr becomes nullopt, so that VariableDeEntorno leaves the variable unset for that case.
    const auto valor = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    for (const Caso& k : casos) {
        const prueba::VariableDeEntorno perdidas{"ZELVAR_PERDIDAS", valor(k.perdidas)};
        const prueba::VariableDeEntorno relleno{"ZELVAR_RELLENO", valor(k.relleno)};
        const AjustesPerdidas a = leer_ajustes_de_perdidas();
        EXPECT_DOUBLE_EQ(a.perdidas, k.fraccion);
        EXPECT_EQ(a.rellenar_con_anterior, k.anterior);
    }
}

// Un id perdido y otro no, buscados entre los pequeños para la fracción del proceso.
std::int64_t buscar_id(bool perdido, std::int64_t desde = 0) {
    // Scans upward from `desde` using the process-wide settings, which main fixes at a fraction of
    // 0.5.
    for (std::int64_t v = desde;; ++v) {
        if (fila_perdida(v, ajustes_de_perdidas()) == perdido) return v;
    }
}

// Both assertions confirm that main's variables were read before anything else touched the
// settings.
TEST(Perdidas, ColocacionConAnterior) {
    ASSERT_DOUBLE_EQ(ajustes_de_perdidas().perdidas, 0.5);
    ASSERT_TRUE(ajustes_de_perdidas().rellenar_con_anterior);
    prueba::DirectorioTemporal dir;
    // Rows of 8 bytes, ids 0 to 999.
    const InfoTabla info{1000, 8, 1, 0, 99};
    prueba::ParFalso par(dir / "a.sock", prueba::ParFalso::tabla(info));
    prueba::RelojManual reloj;
    prueba::Avisos avisos;
    auto c = prueba::cliente_de_prueba({par.direccion()}, reloj, avisos);
    ASSERT_TRUE(conectar_lista(*c));

    const std::int64_t perdido = buscar_id(true), otro_perdido = buscar_id(true, perdido + 1);
    const std::int64_t sano = buscar_id(false);
    // Slots left at -1 become zero rows. Traced: 20 is lost and 4 is healthy, so row 20 copies row
    // 4. 21 is lost, 5 is lost too, and there is nothing 32 slots back, so row 21 is zero. 5 is
    // lost with nothing before it, so it is zero.
    std::vector<std::int64_t> ids(32, -1);
    ids[4] = sano;
    ids[20] = perdido;
    ids[21] = perdido;
    ids[5] = otro_perdido;  // 21 − 16 = 5 también perdido y no hay 21 − 32: ceros
    ids[30] = 5000;         // fuera de la tabla: ceros, nunca perdido
    std::vector<std::uint8_t> destino(32 * info.ancho, 0xEE);
    std::string error;
    ASSERT_EQ(obtener_filas(*c, ids.data(), ids.size(), 0, 1000, destino.data(), error), 0);
    // Copies row i (8 bytes from offset 8 × i) out of the destination.
    const auto fila = [&](int i) { return std::vector<std::uint8_t>(destino.begin() + i * 8, destino.begin() + i * 8 + 8); };
    const std::vector<std::uint8_t> ceros(8, 0);
    EXPECT_EQ(fila(4), prueba::fila_de(static_cast<std::uint32_t>(sano), 8));
    EXPECT_EQ(fila(20), fila(4));
    EXPECT_EQ(fila(21), ceros);
    EXPECT_EQ(fila(5), ceros);
    EXPECT_EQ(fila(30), ceros);
    EXPECT_EQ(fila(0), ceros);
}

}  // namespace
}  // namespace zelvar

// Sets both variables before any test runs, overwriting existing values, because the process reads
// them only once.
int main(int argc, char** argv) {
    setenv("ZELVAR_PERDIDAS", "0.5", 1);
    setenv("ZELVAR_RELLENO", "anterior", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
