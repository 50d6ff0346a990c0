// Los sistemas que leen la tabla en la propia máquina (arreglo, fichero proyectado, pread con
// hilos) devuelven las filas de la tabla en el orden de los ids, y el comprobador de filas
// detecta una fila equivocada.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "comparacion/lotes.hpp"
#include "comparacion/sistemas.hpp"
#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"

namespace zelvar::comparacion {
namespace {

constexpr std::uint64_t FILAS = 1000;
constexpr std::uint64_t POR_TROZO = 300;  // cuatro trozos, el último de 100 filas
constexpr std::uint64_t SEMILLA = 9;

class SistemasLocales : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override {
        std::string plantilla = (std::filesystem::temp_directory_path() / "zelvar-comparacion-XXXXXX").string();
        ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
        dir_ = plantilla;
        tabla_ = dir_ + "/t.safetensors";
        escribir_tabla(tabla_, {FILAS, GetParam(), POR_TROZO, SEMILLA, "ple"});
    }
    void TearDown() override {
        std::error_code e;
        (void)std::filesystem::remove_all(dir_, e);  // limpieza: no cambia el resultado
    }

    // Un sistema de cada clase, construidos sobre la misma tabla.
    std::vector<std::pair<std::string, std::function<std::unique_ptr<Sistema>()>>> fabricas() {
        return {{"arreglo", [this] { return sistema_arreglo(arreglo_ = cargar_arreglo(tabla_)); }},
                {"fichero proyectado", [this] { return sistema_fichero_proyectado(tabla_); }},
                {"pread 1 hilo", [this] { return sistema_pread(tabla_, 1); }},
                {"pread 5 hilos", [this] { return sistema_pread(tabla_, 5); }},
                {"pread 64 hilos", [this] { return sistema_pread(tabla_, 64); }}};
    }

    std::string dir_, tabla_;
    ArregloFilas arreglo_;
};

// Lotes con repeticiones, los bordes de los trozos, la primera y la última fila, y uno más corto
// que el número de hilos.
std::vector<std::vector<std::int64_t>> lotes_de_prueba() {
    std::vector<std::int64_t> grande(FILAS_POR_LOTE);
    std::mt19937_64 azar(3);
    for (auto& id : grande) id = static_cast<std::int64_t>(azar() % FILAS);
    const std::vector<std::int64_t> bordes = {0, 299, 300, 599, 600, 899, 900, 999, 999, 0, 300};
    std::copy(bordes.begin(), bordes.end(), grande.begin() + 100);
    return {grande, bordes, {7, 7, 7}};
}

TEST_P(SistemasLocales, DevuelvenLasFilasDeLaTablaEnOrden) {
    const std::uint32_t ancho = GetParam();
    for (auto& [nombre, fabricar] : fabricas()) {
        auto sistema = fabricar();
        for (int vuelta = 0; vuelta < 3; ++vuelta) {  // varias peticiones seguidas al mismo sistema
            for (const auto& ids : lotes_de_prueba()) {
                std::vector<std::uint8_t> destino(ids.size() * ancho, 0xEE), esperada(ancho);
                sistema->traer(ids, destino.data());
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    fila_reproducible(SEMILLA, static_cast<std::uint64_t>(ids[i]), esperada.data(), ancho);
                    ASSERT_EQ(std::memcmp(destino.data() + i * ancho, esperada.data(), ancho), 0)
                        << nombre << ": id " << ids[i] << " en la posición " << i;
                }
            }
        }
    }
}

TEST_P(SistemasLocales, UnIdFueraDeLaTablaEsUnError) {
    const std::vector<std::int64_t> ids = {1, static_cast<std::int64_t>(FILAS), 2};
    for (auto& [nombre, fabricar] : fabricas()) {
        auto sistema = fabricar();
        std::vector<std::uint8_t> destino(ids.size() * GetParam());
        EXPECT_THROW(sistema->traer(ids, destino.data()), std::runtime_error) << nombre;
    }
}

INSTANTIATE_TEST_SUITE_P(Anchos, SistemasLocales, ::testing::Values(1u, 128u, 160u));

// El comprobador acepta las filas buenas y señala el id de la primera que no lo es.
TEST(ComprobarFilas, DetectaUnByteCambiado) {
    const std::vector<std::int64_t> ids = {5, 9, 5};
    constexpr std::uint32_t ANCHO = 16;
    std::vector<std::uint8_t> filas(ids.size() * ANCHO);
    for (std::size_t i = 0; i < ids.size(); ++i) fila_reproducible(SEMILLA, ids[i], filas.data() + i * ANCHO, ANCHO);
    EXPECT_NO_THROW(comprobar_filas(SEMILLA, ids, filas.data(), ANCHO));
    filas[ANCHO + 15] ^= 1;
    try {
        comprobar_filas(SEMILLA, ids, filas.data(), ANCHO);
        ADD_FAILURE() << "no detectó la fila cambiada";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "fila equivocada para el id 9 (posición 1)");
    }
    EXPECT_THROW(comprobar_filas(SEMILLA + 1, ids, filas.data(), ANCHO), std::runtime_error);
}

}  // namespace
}  // namespace zelvar::comparacion
