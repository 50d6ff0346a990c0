// Un proceso sin "libcuda.so.1": la entrada falla y el driver no se vuelve a buscar.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "cliente/cliente.hpp"
#include "zelvar/zelvar.h"

namespace {

TEST(FlujoSinDriver, FallaYNoSeVuelveABuscar) {
    const std::int64_t id = 0;
    std::uint8_t destino[8];
    char error[128] = "";
    const auto sin_conectar = zelvar::nuevo_cliente();
    Cliente* cliente = sin_conectar.get();
    EXPECT_EQ(traer_filas_en_flujo(cliente, nullptr, &id, 1, 0, 1, destino, 0, error, sizeof error), -1);
    EXPECT_STREQ(error, "no se encuentra cuLaunchHostFunc en libcuda.so.1");

    // Aunque ahora se cargue un "libcuda.so.1", el resultado de la primera búsqueda sigue valiendo.
    void* sustituto = dlopen(ZELVAR_SUSTITUTO_DRIVER, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(sustituto, nullptr) << dlerror();
    ASSERT_NE(dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
    error[0] = '\0';
    EXPECT_EQ(traer_filas_en_flujo(cliente, nullptr, &id, 1, 0, 1, destino, 0, error, sizeof error), -1);
    EXPECT_STREQ(error, "no se encuentra cuLaunchHostFunc en libcuda.so.1");
}

}  // namespace
