// El trabajador de lotes: una petición por lote, con su latencia, y los ids distintos de cada
// lote contados solo para los sistemas que pasan por la caché compartida.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "comparacion/lotes.hpp"

namespace zelvar::comparacion {
namespace {

// No trae nada: cuenta las peticiones y dice si pasa por la caché.
class SistemaContado final : public Sistema {
public:
    SistemaContado(bool por_cache, int& peticiones) : por_cache_(por_cache), peticiones_(peticiones) {}
    void traer(std::span<const std::int64_t>, std::uint8_t*) override { ++peticiones_; }
    bool devuelve_filas() const override { return false; }
    bool pasa_por_cache() const override { return por_cache_; }

private:
    bool por_cache_;
    int& peticiones_;
};

// Dos lotes: el primero con 4096 ids distintos, el segundo con un solo id repetido.
FuenteLotes::Secuencia dos_lotes() {
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < FILAS_POR_LOTE; ++i) indices.push_back(i);
    indices.insert(indices.end(), FILAS_POR_LOTE, 7);
    return secuencia_de_ids(indices, nullptr);
}

TEST(TrabajadorLotes, UnaPeticionPorLoteYDistintasSoloPorLaCache) {
    struct Caso {
        bool por_cache;
        std::uint64_t distintas[3];  // con plazo 0, un lote por turno: el 0, el 1 y otra vez el 0
    };
    const Caso casos[] = {{true, {FILAS_POR_LOTE, 1, FILAS_POR_LOTE}}, {false, {0, 0, 0}}};
    for (const Caso& caso : casos) {
        int peticiones = 0;
        std::vector<SistemaConLotes> sistemas;
        sistemas.push_back({std::make_unique<SistemaContado>(caso.por_cache, peticiones), FuenteLotes::ciclica(dos_lotes(), 0)});
        TrabajadorLotes trabajador(std::move(sistemas), 1, 16);
        for (int turno = 0; turno < 3; ++turno) {
            const Cuenta c = trabajador.correr(0, 0);
            EXPECT_EQ(c.filas, FILAS_POR_LOTE) << "turno " << turno;
            ASSERT_EQ(c.latencias.size(), 1u) << "turno " << turno;
            EXPECT_GE(c.latencias[0], 0);
            EXPECT_LE(c.latencias[0], c.ns);
            EXPECT_EQ(c.distintas, caso.distintas[turno]) << "turno " << turno << ", por la caché: " << caso.por_cache;
        }
        EXPECT_EQ(peticiones, 3);
    }
}

}  // namespace
}  // namespace zelvar::comparacion
