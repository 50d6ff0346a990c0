// Análisis de los argumentos de las órdenes de la herramienta, sin lanzar el programa.
#include "herramienta/analisis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvar {
namespace {

// argv de una orden a partir de sus textos.
struct Argv {
    // The pointers point into the strings held in textos. The vector is filled once and never
    // changed afterwards, so argv() stays valid while this Argv lives. A copy of an Argv would
    // copy pointers that still refer to the original's strings.
    explicit Argv(std::vector<std::string> t) : textos(std::move(t)) {
        for (const auto& s : textos) punteros.push_back(s.c_str());
    }
    // argc counts every text, and argv()[0] is the order word itself (for example "crear"), not a
    // program path.
    int argc() const { return static_cast<int>(punteros.size()); }
    const char* const* argv() const { return punteros.data(); }
    std::vector<std::string> textos;
    std::vector<const char*> punteros;
};

// Each case expects one of two outcomes: an empty error together with parsed options, or that
// exact message with no options.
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
        const ResultadoOrdenes<PedidoCrear> r = analizar_crear(a.argc(), a.argv());
        // textos[1] is the file argument, so a failure shows which case it was. For the empty-path
        // case this label is empty.
        EXPECT_EQ(r.error, k.error) << a.textos[1];
        // Options are present exactly when the error is empty, and the exit state must follow:
        // SALIDA_BIEN on success, SALIDA_USO on any rejection.
        EXPECT_EQ(r.opciones.has_value(), k.error.empty()) << a.textos[1];
        EXPECT_EQ(r.estado, k.error.empty() ? SALIDA_BIEN : SALIDA_USO) << a.textos[1];
    }
}

// Ids are parsed as signed 64-bit numbers.
TEST(AnalisisPedirYCache, Casos) {
    const Argv pedir({"pedir", "unix:/s", "0", "9223372036854775807", "--decodificar"});
    const ResultadoOrdenes<PedidoPedir> rp = analizar_pedir(pedir.argc(), pedir.argv());
    ASSERT_TRUE(rp.opciones.has_value()) << rp.error;
    const PedidoPedir& p = *rp.opciones;
    EXPECT_EQ(p.ids, (std::vector<std::int64_t>{0, INT64_MAX}));
    EXPECT_TRUE(p.decodificar);
    const Argv grande({"pedir", "h:1", "9223372036854775808"});
    EXPECT_EQ(analizar_pedir(grande.argc(), grande.argv()).error, "id no válido: 9223372036854775808");

    // A 16-digit hex target is read as a hash, so "00000000000000ff" gives 0xff. A path target
    // combined with --dir is refused.
    const Argv huella({"cache", "00000000000000ff", "--dir", "/d"});
    const ResultadoOrdenes<PedidoCache> rc = analizar_cache(huella.argc(), huella.argv());
    ASSERT_TRUE(rc.opciones.has_value()) << rc.error;
    const PedidoCache& c = *rc.opciones;
    EXPECT_EQ(c.huella, 0xffu);
    const Argv fichero({"cache", "/d/zelvar-x", "--dir", "/d"});
    EXPECT_EQ(analizar_cache(fichero.argc(), fichero.argv()).error, "--dir solo vale con una huella");
}

}  // namespace
}  // namespace zelvar
