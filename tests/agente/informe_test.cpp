/*
 * Tests the per-minute report line: the hit percentage in its text, that only traffic since the
 * last report counts, that a period without cache or server rows prints nothing, and that stopping
 * the reporting thread still prints one last line.
 */
#include "agente/informe.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "apoyo/directorio_cache.hpp"
#include "apoyo/captura_salida.hpp"
#include "cliente/par_falso.hpp"

namespace zelvar {
namespace {

// Hits are cache rows over cache plus server rows, rounded: 30 of 40 give 75, 2 of 3 give 67
// rather than 66, and the all-server and all-cache ends give 0 and 100.
TEST(Informe, PorcentajesDeLaLinea) {
    EXPECT_EQ(texto_de_informe(30, 10, 500, 7),
              "último minuto: 30 filas desde la caché, 10 del servidor (75 % de aciertos); caché con 500 insertadas en "
              "total; 7 leídas del disco");
    EXPECT_NE(texto_de_informe(2, 1, 0, 0).find("(67 % de aciertos)"), std::string::npos);
    EXPECT_NE(texto_de_informe(0, 4, 0, 0).find("(0 % de aciertos)"), std::string::npos);
    EXPECT_NE(texto_de_informe(4, 0, 0, 0).find("(100 % de aciertos)"), std::string::npos);
}

TEST(Informe, SoloCuentaElPeriodoYCallaSinTrafico) {
    const prueba::DirectorioCache dir{std::filesystem::temp_directory_path()};
    Agente a;
    a.cache = crear_cache(0x77, 8, 64);
    sumar_contadores(a.cache, 1000, 0);  // una caché readjuntada trae aciertos de antes
    // The state starts from the hits the cache already holds, so the 1000 added above never show
    // up in a report.
    EstadoInforme e{leer_contadores(a.cache).aciertos, 0};
    prueba::CapturaSalida salida;
    informar(a, e);
    EXPECT_EQ(salida.leer(), "");
    a.filas_desde_cache += 20;
    sumar_contadores(a.cache, 10, 3);
    a.filas_del_servidor += 10;
    informar(a, e);
    // The 30 cache rows are the agent's 20 plus the 10 added to the cache counters after the
    // baseline.
    EXPECT_EQ(salida.leer(),
              "último minuto: 30 filas desde la caché, 10 del servidor (75 % de aciertos); caché con 0 insertadas en "
              "total; 0 leídas del disco\n");
    a.disco.filas_leidas += 5;  // solo disco: sin línea; el total sale en la siguiente
    informar(a, e);
    EXPECT_EQ(salida.leer(), "");
}

TEST(Informe, AlPararHaceUnUltimoInforme) {
    const prueba::DirectorioCache dir{std::filesystem::temp_directory_path()};
    Agente a;
    a.cache = crear_cache(0x78, 8, 64);
    prueba::CapturaSalida salida;
    {
        std::jthread hilo([&a](std::stop_token parada) { informe_por_minuto(parada, a, 600, std::chrono::milliseconds(100)); });
        a.filas_del_servidor += 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // ya dentro de sus siestas
    }  // pide parar y espera: la siesta se corta y sale la última línea
    EXPECT_EQ(salida.leer(),
              "último minuto: 0 filas desde la caché, 4 del servidor (0 % de aciertos); caché con 0 insertadas en total; "
              "0 leídas del disco\n");
}

}  // namespace
}  // namespace zelvar
