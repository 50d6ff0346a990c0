// Medida en rondas con procesos hijos: forma de los resultados, observador y fallos de un hijo.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "comparacion/rondas.hpp"

namespace zelvar::comparacion {
namespace {

// Cuenta tantas filas como (sistema + 1) × 1000 por turno y dice que tardó un segundo.
class TrabajadorFijo final : public Trabajador {
public:
    explicit TrabajadorFijo(int fallar_en_turno) : fallar_en_turno_(fallar_en_turno) {}
    Cuenta correr(std::size_t sistema, Instante) override {
        if (turnos_++ == fallar_en_turno_) throw std::runtime_error("fallo de prueba");
        return {(sistema + 1) * 1000, segundos(1)};
    }

private:
    int fallar_en_turno_;
    int turnos_ = 0;
};

TEST(MedirRondas, SumaLosProcesosYDescartaElCalentamiento) {
    const PlanRondas plan{3, 4, 2, ms(1)};
    std::vector<std::pair<std::size_t, bool>> vistos;
    const auto r = medir_rondas(
        plan, [](int) { return std::make_unique<TrabajadorFijo>(-1); },
        [&](std::size_t s, bool antes) { vistos.emplace_back(s, antes); });
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], std::vector<double>(4, 3 * 1000.0));
    EXPECT_EQ(r[1], std::vector<double>(4, 3 * 2000.0));
    // Cinco rondas (con la de calentamiento) de dos turnos, cada uno entre un antes y un después.
    ASSERT_EQ(vistos.size(), 5u * 2 * 2);
    for (std::size_t i = 0; i < vistos.size(); i += 2) {
        EXPECT_EQ(vistos[i], std::make_pair((i / 2) % 2, true));
        EXPECT_EQ(vistos[i + 1], std::make_pair((i / 2) % 2, false));
    }
}

// Un hijo que falla al prepararse o a media medida se convierte en un error del que mide, sin
// quedarse esperando.
TEST(MedirRondas, UnHijoQueFallaEsUnError) {
    const PlanRondas plan{2, 2, 1, ms(1)};
    for (const int turno : {0, 2}) {
        EXPECT_THROW(medir_rondas(plan, [&](int i) { return std::make_unique<TrabajadorFijo>(i == 1 ? turno : -1); }),
                     std::runtime_error);
    }
    EXPECT_THROW(medir_rondas(plan,
                              [](int i) -> std::unique_ptr<Trabajador> {
                                  if (i == 1) throw std::runtime_error("no se prepara");
                                  return std::make_unique<TrabajadorFijo>(-1);
                              }),
                 std::runtime_error);
}

}  // namespace
}  // namespace zelvar::comparacion
