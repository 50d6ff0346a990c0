// Medida en rondas con procesos hijos: calentamiento, forma de los resultados, observador y
// fallos de un hijo.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "comparacion/proceso.hpp"
#include "comparacion/rondas.hpp"

namespace zelvar::comparacion {
namespace {

// Cuenta (sistema + 1) × 1000 filas por turno en un segundo. Falla en la orden número
// `fallar_en` (0 = el primer calentamiento) y avisa por `avisos` de cada calentamiento.
class TrabajadorFijo final : public Trabajador {
public:
    TrabajadorFijo(int fallar_en, int avisos) : fallar_en_(fallar_en), avisos_(avisos) {}
    void calentar(std::size_t sistema, Instante) override {
        contar();
        const char c = static_cast<char>('0' + sistema);
        if (!enviar_todo(avisos_, &c, 1)) throw std::runtime_error("aviso perdido");
    }
    Cuenta correr(std::size_t sistema, Instante) override {
        contar();
        return {(sistema + 1) * 1000, segundos(1)};
    }

private:
    void contar() {
        if (ordenes_++ == fallar_en_) throw std::runtime_error("fallo de prueba");
    }
    int fallar_en_;
    int avisos_;
    int ordenes_ = 0;
};

TEST(MedirRondas, CalientaTodoYMideCadaTurnoConSusProcesos) {
    Tuberia avisos = crear_tuberia();
    const PlanRondas plan{3, 2, 4, ms(1)};
    const std::vector<Turno> turnos = {{0, 3}, {1, 1}, {1, 2}};
    std::vector<std::pair<std::size_t, bool>> vistos;
    const auto r = medir_rondas(
        plan, turnos, [&](int) { return std::make_unique<TrabajadorFijo>(-1, avisos.escritura.get()); },
        [&](std::size_t k, bool antes) { vistos.emplace_back(k, antes); });
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], std::vector<double>(4, 3 * 1000.0));
    EXPECT_EQ(r[1], std::vector<double>(4, 1 * 2000.0));
    EXPECT_EQ(r[2], std::vector<double>(4, 2 * 2000.0));
    // Cada proceso calentó los dos sistemas, aunque alguno no mida con ellos.
    avisos.escritura.cerrar();
    std::string calentados;
    char c;
    while (recibir_todo(avisos.lectura.get(), &c, 1)) calentados += c;
    std::sort(calentados.begin(), calentados.end());
    EXPECT_EQ(calentados, "000111");
    // Cuatro rondas de tres turnos, cada uno entre un antes y un después, en orden.
    ASSERT_EQ(vistos.size(), 4u * 3 * 2);
    for (std::size_t i = 0; i < vistos.size(); i += 2) {
        EXPECT_EQ(vistos[i], std::make_pair((i / 2) % 3, true));
        EXPECT_EQ(vistos[i + 1], std::make_pair((i / 2) % 3, false));
    }
}

// Un hijo que falla al prepararse, al calentar o a media medida se convierte en un error del que
// mide, sin quedarse esperando; un turno imposible se rechaza antes de lanzar nada.
TEST(MedirRondas, LosFallosSonErrores) {
    Tuberia avisos = crear_tuberia();
    const PlanRondas plan{2, 1, 2, ms(1)};
    const std::vector<Turno> turnos = {{0, 2}};
    for (const int orden : {0, 1, 2}) {
        EXPECT_THROW(medir_rondas(plan, turnos,
                                  [&](int i) {
                                      return std::make_unique<TrabajadorFijo>(i == 1 ? orden : -1, avisos.escritura.get());
                                  }),
                     std::runtime_error)
            << "orden " << orden;
    }
    EXPECT_THROW(medir_rondas(plan, turnos,
                              [&](int i) -> std::unique_ptr<Trabajador> {
                                  if (i == 1) throw std::runtime_error("no se prepara");
                                  return std::make_unique<TrabajadorFijo>(-1, avisos.escritura.get());
                              }),
                 std::runtime_error);
    for (const Turno imposible : {Turno{0, 3}, Turno{1, 1}, Turno{0, 0}}) {
        EXPECT_THROW(medir_rondas(plan, {imposible}, [](int) -> std::unique_ptr<Trabajador> { throw std::logic_error("no"); }),
                     std::runtime_error);
    }
}

}  // namespace
}  // namespace zelvar::comparacion
