// Lo que la caché compartida contó en cada turno de zelvar, leído de un fichero de caché real.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "comparacion/cache_zelvar.hpp"

namespace zelvar::comparacion {
namespace {

constexpr std::uint64_t HUELLA = 0xC0E7;

// Un fichero de caché nuevo en una carpeta propia, borrada al final.
class CacheEnTurnos : public ::testing::Test {
protected:
    void SetUp() override {
        std::string plantilla = (std::filesystem::temp_directory_path() / "zelvar-turnos-XXXXXX").string();
        ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
        dir_ = plantilla;
        ASSERT_EQ(::setenv("ZELVAR_DIR_CACHE", dir_.c_str(), 1), 0);
        cache_ = crear_cache(HUELLA, 16, 64);
    }
    void TearDown() override {
        soltar_cache(cache_);
        std::error_code e;
        (void)std::filesystem::remove_all(dir_, e);  // limpieza: no cambia el resultado
    }

    std::string dir_;
    CacheFilas cache_;
};

// Cada turno de los sistemas de zelvar observados recibe lo que la caché sumó entre su principio
// y su final; lo que se suma antes o durante el turno de otro sistema no cuenta en ninguno.
TEST_F(CacheEnTurnos, CuentaSoloLoDeCadaTurnoDeZelvar) {
    const std::vector<Turno> turnos = {{0, 1}, {1, 1}, {0, 2}, {2, 1}};
    const std::pair<std::uint64_t, std::uint64_t> sumas[] = {{3, 1}, {7, 7}, {0, 2}, {4, 0}};
    struct Caso {
        std::vector<std::size_t> sistemas;
        std::vector<std::size_t> turnos_anotados;
    };
    const Caso casos[] = {{{0}, {0, 2}}, {{2}, {3}}, {{1, 2}, {1, 3}}, {{5}, {}}};
    for (const Caso& caso : casos) {
        std::vector<std::pair<std::size_t, CuentaCache>> anotadas;
        const ObservadorTurno observar = observar_cache_en_turnos(
            abrir_cache(dir_, HUELLA), turnos,
            [&](std::size_t turno, const CuentaCache& c) { anotadas.emplace_back(turno, c); }, caso.sistemas);
        sumar_contadores(cache_, 5, 5);
        for (std::size_t turno = 0; turno < turnos.size(); ++turno) {
            observar(turno, true);
            sumar_contadores(cache_, sumas[turno].first, sumas[turno].second);
            observar(turno, false);
            sumar_contadores(cache_, 100, 100);  // entre turnos
        }
        ASSERT_EQ(anotadas.size(), caso.turnos_anotados.size()) << "sistemas observados: " << caso.sistemas.size();
        for (std::size_t i = 0; i < anotadas.size(); ++i) {
            const std::size_t turno = caso.turnos_anotados[i];
            EXPECT_EQ(anotadas[i].first, turno);
            EXPECT_EQ(anotadas[i].second.aciertos, sumas[turno].first) << "turno " << turno;
            EXPECT_EQ(anotadas[i].second.fallos, sumas[turno].second) << "turno " << turno;
        }
    }
}

// Lo que preparar anota como presentes: los ids de las filas insertadas, en orden y sin repetir;
// una carpeta sin la caché de esa tabla es un error, no una caché vacía.
TEST_F(CacheEnTurnos, FilasEnCacheYCacheQueNoEsta) {
    const std::uint32_t ids[] = {40, 3, 0, 17, 3};
    const std::vector<std::uint8_t> fila(16, 0x5A);
    for (const std::uint32_t id : ids) insertar_fila(cache_, id, fila.data());
    EXPECT_EQ(filas_en_cache(*abrir_cache(dir_, HUELLA)), (std::vector<std::uint32_t>{0, 3, 17, 40}));
    EXPECT_THROW((void)abrir_cache(dir_, HUELLA + 1), std::runtime_error);
    EXPECT_THROW((void)abrir_cache(dir_ + "/no-existe", HUELLA), std::runtime_error);
}

TEST(CuentaCache, PorcentajeDeAciertos) {
    EXPECT_DOUBLE_EQ((CuentaCache{3, 1}.porcentaje_aciertos()), 75.0);
    EXPECT_DOUBLE_EQ((CuentaCache{0, 2}.porcentaje_aciertos()), 0.0);
    EXPECT_DOUBLE_EQ((CuentaCache{}.porcentaje_aciertos()), 0.0);  // sin pedidas, sin dividir por cero
}

}  // namespace
}  // namespace zelvar::comparacion
