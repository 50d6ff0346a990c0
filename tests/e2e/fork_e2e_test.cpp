// Un Cliente creado antes de fork() y usado a la vez por el padre y el hijo contra un agente
// real: cada proceso recibe solo sus filas.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "apoyo/hijo_con_resultado.hpp"
#include "apoyo/variable_de_entorno.hpp"
#include "entorno_e2e.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

using ClienteUnico = std::unique_ptr<Cliente, decltype(&destruir_cliente)>;

// Lo que vio un proceso en su parte de la carrera.
struct Resultado {
    std::uint64_t llamadas = 0;
    std::uint64_t fallidas = 0;     // traer_filas devolvió -1
    std::uint64_t equivocadas = 0;  // posiciones con algo distinto de lo que les toca
};

// Pide durante `duracion` grupos de 16 ids distintos al azar (siempre 16 filas al par, salvo
// aciertos de caché) y comprueba cada fila.
Resultado carrera(Cliente* c, const prueba::EntornoE2E& e, std::uint32_t semilla, std::chrono::milliseconds duracion) {
    std::mt19937_64 azar(semilla);
    std::vector<std::int64_t> ids(16);
    std::vector<std::uint8_t> destino(ids.size() * e.ancho());
    Resultado r;
    const auto fin = std::chrono::steady_clock::now() + duracion;
    while (std::chrono::steady_clock::now() < fin) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ids[i] = static_cast<std::int64_t>(azar() % (e.filas() / ids.size())) * 16 + static_cast<std::int64_t>(i);
        }
        ++r.llamadas;
        if (traer_filas(c, ids.data(), ids.size(), 0, 1 << 30, destino.data(), nullptr, 0) != 0) {
            ++r.fallidas;
            continue;
        }
        r.equivocadas += e.filas_equivocadas(ids.data(), ids.size(), destino.data());
    }
    return r;
}

class ClienteTrasFork : public ::testing::TestWithParam<bool> {
protected:
    const prueba::VariableDeEntorno degradar{"ZELVAR_DEGRADAR", "0"};  // un fallo se ve como -1, no como ceros

    // Crea el Cliente con la caché adjunta o, si no, con ZELVAR_DIR_CACHE en un directorio vacío.
    ClienteUnico crear(const prueba::EntornoE2E& e, bool con_cache) {
        const std::string vacio = e.dir() + "/sin-cache";
        std::filesystem::create_directories(vacio);
        const prueba::VariableDeEntorno dir_cache{"ZELVAR_DIR_CACHE", con_cache ? e.dir() : vacio};
        char razon[512] = "";
        ClienteUnico c(crear_cliente(e.direccion().c_str(), razon, sizeof razon), &destruir_cliente);
        EXPECT_NE(c, nullptr) << razon;
        return c;
    }
};

TEST_P(ClienteTrasFork, PadreEHijoRecibenSoloSusFilas) {
    const bool con_cache = GetParam();
    prueba::EntornoE2E e(200000, 64, 11);
    auto agente = e.agente_de_fichero(1024);  // caché pequeña: casi todo lo pide el cliente al agente
    for (std::uint32_t ronda = 0; ronda < 3; ++ronda) {
        ClienteUnico c = crear(e, con_cache);
        ASSERT_NE(c, nullptr);
        (void)carrera(c.get(), e, 100 + ronda, std::chrono::milliseconds(50));  // la conexión ya en uso
        prueba::HijoConResultado<Resultado> hijo(
            [&] { return carrera(c.get(), e, 200 + ronda, std::chrono::milliseconds(1500)); });
        const Resultado padre = carrera(c.get(), e, 300 + ronda, std::chrono::milliseconds(1500));
        const std::optional<Resultado> delhijo = hijo.esperar();
        ASSERT_TRUE(delhijo.has_value()) << "estado del hijo " << hijo.estado();
        for (const auto& [quien, r] : {std::pair{"padre", padre}, std::pair{"hijo", *delhijo}}) {
            EXPECT_GT(r.llamadas, 10u) << quien;
            EXPECT_EQ(r.equivocadas, 0u) << quien << " en la ronda " << ronda << " de " << r.llamadas << " llamadas";
            EXPECT_EQ(r.fallidas, 0u) << quien << " en la ronda " << ronda << " de " << r.llamadas << " llamadas";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ConYSinCache, ClienteTrasFork, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ConCache" : "SinCache"; });

}  // namespace
}  // namespace zelvar
