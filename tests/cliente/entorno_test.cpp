/*
 * Checks entero_de_entorno, which reads an integer from an environment variable, and
 * nuevo_cliente, which takes its settings from such variables. Each case sets or unsets the
 * variable through a scoped prueba::VariableDeEntorno and captures warnings with prueba::Avisos.
 * It then compares both the returned value and the exact warning text. A rejected value falls back
 * to the default and writes one line naming the variable, the raw value, the accepted range and
 * the default.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "apoyo/variable_de_entorno.hpp"
#include "ayuda_cliente.hpp"

namespace zelvar {
namespace {

TEST(EnteroDeEntorno, ValoresAceptadosYRechazados) {
    struct Caso {
        const char* valor;  // nulo: variable sin definir
        std::int32_t esperado;
        const char* aviso;  // nulo: sin aviso
    };
    // Leading spaces and a plus sign are accepted, but any trailing character is not. An empty
    // value acts like an unset one and gives no warning. Values outside 1..600000 fall back to
    // 2000, including one too long for any integer type.
    const Caso casos[] = {
        {nullptr, 2000, nullptr},
        {"", 2000, nullptr},
        {"600000", 600000, nullptr},
        {" 5", 5, nullptr},
        {"+5", 5, nullptr},
        {"1", 1, nullptr},
        {"0", 2000, "zelvar: ZELVAR_ESPERA_MS=0 no es válido (de 1 a 600000); se usa 2000\n"},
        {"600001", 2000, "zelvar: ZELVAR_ESPERA_MS=600001 no es válido (de 1 a 600000); se usa 2000\n"},
        {"5 ", 2000, "zelvar: ZELVAR_ESPERA_MS=5  no es válido (de 1 a 600000); se usa 2000\n"},
        {"5ms", 2000, "zelvar: ZELVAR_ESPERA_MS=5ms no es válido (de 1 a 600000); se usa 2000\n"},
        {"99999999999999999999", 2000,
         "zelvar: ZELVAR_ESPERA_MS=99999999999999999999 no es válido (de 1 a 600000); se usa 2000\n"},
    };
    for (const Caso& c : casos) {
        const prueba::VariableDeEntorno espera{"ZELVAR_ESPERA_MS",
                                               c.valor ? std::optional<std::string>(c.valor) : std::nullopt};
        prueba::Avisos avisos;
        // The third argument is the minimum. With 1 here, "0" is below the range.
        EXPECT_EQ(entero_de_entorno("ZELVAR_ESPERA_MS", 2000, 1, avisos.flujo()), c.esperado) << c.valor;
        EXPECT_EQ(avisos.leer(), c.aviso ? c.aviso : "") << c.valor;
    }
}

// ZELVAR_DEGRADAR and ZELVAR_CONEXION_MS are read when the client is created; espera_ms and
// espera_local_ms keep their defaults of 2000 and 30000.
TEST(EnteroDeEntorno, AjustesDeUnClienteNuevo) {
    prueba::VariableDeEntorno degradar{"ZELVAR_DEGRADAR", "0"};
    const prueba::VariableDeEntorno conexion{"ZELVAR_CONEXION_MS", "750"};
    auto c = nuevo_cliente();
    EXPECT_FALSE(c->degradar);
    EXPECT_EQ(c->conexion_ms, 750);
    EXPECT_EQ(c->espera_ms, 2000);
    EXPECT_EQ(c->espera_local_ms, 30000);
    // Any nonzero value, such as 2, turns degradar on, while "0" leaves it off.
    degradar.poner("2");
    EXPECT_TRUE(nuevo_cliente()->degradar);
    prueba::Avisos avisos;
    degradar.poner("-1");
    // With a minimum of 0, -1 is below the range, so the default of 1 is used.
    EXPECT_EQ(entero_de_entorno("ZELVAR_DEGRADAR", 1, 0, avisos.flujo()), 1);
    EXPECT_EQ(avisos.leer(), "zelvar: ZELVAR_DEGRADAR=-1 no es válido (de 0 a 600000); se usa 1\n");
}

}  // namespace
}  // namespace zelvar
