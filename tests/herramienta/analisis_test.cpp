// Análisis de los argumentos de las órdenes de la herramienta, sin lanzar el programa.
#include "herramienta/analisis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvar {
namespace {

// argv de una orden a partir de sus textos.
struct Argv {
    explicit Argv(std::vector<std::string> t) : textos(std::move(t)) {
        for (const auto& s : textos) punteros.push_back(s.c_str());
    }
    int argc() const { return static_cast<int>(punteros.size()); }
    const char* const* argv() const { return punteros.data(); }
    std::vector<std::string> textos;
    std::vector<const char*> punteros;
};

TEST(AnalisisCrear, Casos) {
    struct Caso {
        std::vector<std::string> args;
        std::string error;
    };
    const Caso casos[] = {
        {{"crear", "t", "--filas", "10", "--ancho=8"}, ""},
        // Una ruta vacía no es un fichero (antes se escribía la tabla entera y fallaba al renombrarla).
        {{"crear", "", "--filas", "100", "--ancho=128"}, "falta el fichero"},
        {{"crear", "t", "--filas", "10"}, "falta --ancho"},
        {{"crear", "t", "u", "--filas", "1", "--ancho", "1"}, "sobra el argumento u"},
        {{"crear", "t", "--filas=1", "--filas", "2", "--ancho", "1"}, "opción repetida: --filas"},
        {{"crear", "t", "--filas", "1", "--ancho", "1048577"}, "valor no válido para --ancho: 1048577"},
        {{"crear", "t", "--filas", "1", "--ancho"}, "falta el valor de --ancho"},
        {{"crear", "t", "--nada=1"}, "opción desconocida: --nada"},
    };
    for (const Caso& k : casos) {
        const Argv a(k.args);
        PedidoCrear p;
        EXPECT_EQ(analizar_crear(a.argc(), a.argv(), p), k.error) << a.textos[1];
    }
}

TEST(AnalisisPedirYCache, Casos) {
    const Argv pedir({"pedir", "unix:/s", "0", "9223372036854775807", "--decodificar"});
    PedidoPedir p;
    ASSERT_EQ(analizar_pedir(pedir.argc(), pedir.argv(), p), "");
    EXPECT_EQ(p.ids, (std::vector<std::int64_t>{0, INT64_MAX}));
    EXPECT_TRUE(p.decodificar);
    const Argv grande({"pedir", "h:1", "9223372036854775808"});
    PedidoPedir q;
    EXPECT_EQ(analizar_pedir(grande.argc(), grande.argv(), q), "id no válido: 9223372036854775808");

    const Argv huella({"cache", "00000000000000ff", "--dir", "/d"});
    PedidoCache c;
    ASSERT_EQ(analizar_cache(huella.argc(), huella.argv(), c), "");
    EXPECT_EQ(c.huella, 0xffu);
    const Argv fichero({"cache", "/d/zelvar-x", "--dir", "/d"});
    PedidoCache d;
    EXPECT_EQ(analizar_cache(fichero.argc(), fichero.argv(), d), "--dir solo vale con una huella");
}

}  // namespace
}  // namespace zelvar
