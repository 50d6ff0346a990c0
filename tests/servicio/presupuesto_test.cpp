/*
 * Checks the counting budget in Presupuesto. tomar grants an amount while the running total stays
 * within the cap, or whenever the total is zero, and devolver gives it back. A Reserva takes from
 * the budget only what a need exceeds beyond its free part, and hands everything back when it goes
 * out of scope.
 */
#include "servicio/presupuesto.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zelvar {
namespace {

using std::chrono::milliseconds;

TEST(Presupuesto, TomaHastaElTopeYDevuelve) {
    Presupuesto p(100);
    EXPECT_TRUE(p.tomar(60, milliseconds(0)));
    // 60 + 41 = 101 exceeds the cap of 100, so a zero timeout fails at once, while 60 + 40 fills
    // it exactly.
    EXPECT_FALSE(p.tomar(41, milliseconds(0)));
    EXPECT_TRUE(p.tomar(40, milliseconds(0)));
    p.devolver(60);
    EXPECT_EQ(p.tomado(), 40u);
    // Un pedido mayor que el tope solo cabe con el presupuesto vacío.
    EXPECT_FALSE(p.tomar(500, milliseconds(0)));
    p.devolver(40);
    EXPECT_TRUE(p.tomar(500, milliseconds(0)));
    EXPECT_FALSE(p.tomar(1, milliseconds(0)));
    p.devolver(500);
    EXPECT_EQ(p.tomado(), 0u);
}

TEST(Presupuesto, ReservaConParteLibreCreceEncogeYDevuelveAlFinal) {
    Presupuesto p(1000);
    {
        Reserva r(p, 100);
        EXPECT_TRUE(r.cubrir(80, milliseconds(0)));
        EXPECT_EQ(p.tomado(), 0u);
        // With 100 free, covering 700 takes 700 − 100 = 600; covering 300 later returns 400,
        // leaving 200 taken.
        EXPECT_TRUE(r.cubrir(700, milliseconds(0)));
        EXPECT_EQ(p.tomado(), 600u);
        Reserva otra(p, 0);
        EXPECT_FALSE(otra.cubrir(401, milliseconds(0)));
        EXPECT_EQ(p.tomado(), 600u);  // lo que no cabe no se queda a medias
        EXPECT_TRUE(r.cubrir(300, milliseconds(0)));
        EXPECT_EQ(p.tomado(), 200u);
        EXPECT_TRUE(otra.cubrir(800, milliseconds(0)));
        EXPECT_EQ(p.tomado(), 1000u);
    }
    EXPECT_EQ(p.tomado(), 0u);
}

// Quien espera toma en cuanto otro hilo devuelve.
TEST(Presupuesto, EsperaAQueOtroDevuelva) {
    Presupuesto p(10);
    ASSERT_TRUE(p.tomar(10, milliseconds(0)));
    bool tomado = false;
    std::thread espera([&] {
        // Each failed attempt waits up to 50 ms, and the loop keeps the test from depending on the
        // return landing inside one window.
        while (!p.tomar(5, milliseconds(50))) {
        }
        tomado = true;
    });
    p.devolver(10);
    espera.join();
    EXPECT_TRUE(tomado);
    EXPECT_EQ(p.tomado(), 5u);
}

}  // namespace
}  // namespace zelvar
