// Medida en rondas con procesos hijos: calentamiento, forma de los resultados, observador y
// fallos de un hijo.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "comparacion/procesos.hpp"

namespace zelvar::comparacion {
namespace {

// Cuenta (sistema + 1) × 1000 filas por turno en un segundo, la mitad distintas, y cien
// peticiones que tardan de 100·i + 1 a 100·i + 100 ns (i: el índice del proceso). Falla en la
// orden número `fallar_en` (0 = el primer calentamiento) y avisa por `avisos` de cada calentamiento.
class TrabajadorFijo final : public Trabajador {
public:
    TrabajadorFijo(int fallar_en, int avisos, int indice = 0) : fallar_en_(fallar_en), avisos_(avisos), indice_(indice) {}
    void calentar(std::size_t sistema, Instante) override {
        contar();
        const char c = static_cast<char>('0' + sistema);
        if (!enviar_todo(avisos_, &c, 1)) throw std::runtime_error("aviso perdido");
    }
    Cuenta correr(std::size_t sistema, Instante) override {
        contar();
        Cuenta c{(sistema + 1) * 1000, segundos(1), (sistema + 1) * 500, {}};
        for (std::int64_t ns = 100; ns >= 1; --ns) c.latencias.push_back(100 * indice_ + ns);
        return c;
    }

private:
    void contar() {
        if (ordenes_++ == fallar_en_) throw std::runtime_error("fallo de prueba");
    }
    int fallar_en_;
    int avisos_;
    int indice_;
    int ordenes_ = 0;
};

TEST(MedirRondas, CalientaTodoYMideCadaTurnoConSusProcesos) {
    Tuberia avisos = crear_tuberia();
    const PlanRondas plan{3, 2, 4, ms(1)};
    const std::vector<Turno> turnos = {{0, 3}, {1, 1}, {1, 2}};
    std::vector<std::pair<std::size_t, bool>> vistos;
    const auto r = medir_rondas(
        plan, turnos, [&](int i) { return std::make_unique<TrabajadorFijo>(-1, avisos.escritura.get(), i); },
        [&](std::size_t k, bool antes) { vistos.emplace_back(k, antes); });
    ASSERT_EQ(r.size(), 3u);
    // Por turno: filas por segundo, distintas y latencias de las peticiones de sus procesos juntas
    // (con p procesos, de 1 a 100·p ns).
    struct Esperado {
        double filas_por_segundo;
        std::uint64_t distintas;
        Latencias latencias;
    };
    const Esperado esperados[] = {{3 * 1000.0, 3 * 500, {150, 297, 300, 300}},
                                  {1 * 2000.0, 1 * 1000, {50, 99, 100, 100}},
                                  {2 * 2000.0, 2 * 1000, {100, 198, 200, 200}}};
    for (std::size_t k = 0; k < r.size(); ++k) {
        ASSERT_EQ(r[k].size(), 4u) << "turno " << k;
        for (const RondaTurno& ronda : r[k]) {
            EXPECT_EQ(ronda.filas_por_segundo, esperados[k].filas_por_segundo) << "turno " << k;
            EXPECT_EQ(ronda.distintas, esperados[k].distintas) << "turno " << k;
            EXPECT_EQ(ronda.latencias.p50, esperados[k].latencias.p50) << "turno " << k;
            EXPECT_EQ(ronda.latencias.p99, esperados[k].latencias.p99) << "turno " << k;
            EXPECT_EQ(ronda.latencias.p999, esperados[k].latencias.p999) << "turno " << k;
            EXPECT_EQ(ronda.latencias.peticiones, esperados[k].latencias.peticiones) << "turno " << k;
        }
    }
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

// Cuantiles por rango más cercano: el valor de la posición ⌈q·n⌉ de las muestras ordenadas.
TEST(Latencias, CuantilesPorRangoMasCercano) {
    const auto de_1_a = [](std::int64_t n) {
        std::vector<std::int64_t> v;
        for (std::int64_t x = n; x >= 1; --x) v.push_back(x);  // desordenadas
        return v;
    };
    struct Caso {
        std::vector<std::int64_t> muestras;
        Latencias esperadas;
    };
    const Caso casos[] = {
        {{}, {0, 0, 0, 0}},
        {{7}, {7, 7, 7, 1}},
        {{9, 1}, {1, 9, 9, 2}},
        {de_1_a(1000), {500, 990, 999, 1000}},
        {de_1_a(2000), {1000, 1980, 1998, 2000}},
        {de_1_a(999), {500, 990, 999, 999}},  // con menos de mil, el p99,9 es la más lenta
    };
    for (Caso c : casos) {
        const std::size_t n = c.muestras.size();
        const Latencias l = latencias_de(c.muestras);
        EXPECT_EQ(l.p50, c.esperadas.p50) << n << " muestras";
        EXPECT_EQ(l.p99, c.esperadas.p99) << n << " muestras";
        EXPECT_EQ(l.p999, c.esperadas.p999) << n << " muestras";
        EXPECT_EQ(l.peticiones, c.esperadas.peticiones) << n << " muestras";
    }
}

}  // namespace
}  // namespace zelvar::comparacion
