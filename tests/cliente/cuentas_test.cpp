// Cuentas por origen de las filas de cada petición, sus sumas de por vida, y el enlace del agente,
// que no usa la caché.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "apoyo/directorio_cache.hpp"
#include "ayuda_cliente.hpp"
#include "cliente/cache/cache_filas.hpp"
#include "cliente/enlace_del_agente.hpp"
#include "cliente/obtener_filas.hpp"
#include "par_falso.hpp"
#include "zelvar/zelvar.h"

// CuentasFilas es un tipo de C en el espacio global: sus operadores de prueba también.
inline bool operator==(const CuentasFilas& a, const CuentasFilas& b) {
    return a.de_cache == b.de_cache && a.del_par == b.del_par && a.ceros_sin_respuesta == b.ceros_sin_respuesta &&
           a.ceros_fuera_de_tabla == b.ceros_fuera_de_tabla;
}

inline std::ostream& operator<<(std::ostream& o, const CuentasFilas& k) {
    return o << "{caché " << k.de_cache << ", par " << k.del_par << ", sin respuesta " << k.ceros_sin_respuesta
             << ", fuera " << k.ceros_fuera_de_tabla << "}";
}

namespace zelvar {
namespace {

using prueba::ParFalso;

const InfoTabla INFO{1000, 16, 0x3F80, 0, 0x5A5A5A5A12345678ull};

// Lo que debe quedar en el destino: la fila de cada id marcado como entregado, ceros si no.
std::vector<std::uint8_t> esperado(const std::vector<std::int64_t>& ids, const std::vector<bool>& con_fila) {
    std::vector<std::uint8_t> v;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto f = con_fila[i] ? prueba::fila_de(static_cast<std::uint32_t>(ids[i]), INFO.ancho)
                                   : std::vector<std::uint8_t>(INFO.ancho, 0);
        v.insert(v.end(), f.begin(), f.end());
    }
    return v;
}

class Cuentas : public ::testing::Test {
protected:
    // Un Cliente conectado al par de `ruta`, con la caché del agente (fila 5 dentro) adjunta.
    std::unique_ptr<Cliente> conectado(const std::string& direccion, bool degradar) {
        auto c = prueba::cliente_de_prueba({direccion}, reloj, avisos);
        c->degradar = degradar;
        c->espera_local_ms = 100;
        EXPECT_TRUE(conectar_lista(*c)) << c->ultimo_error;
        EXPECT_TRUE(c->cache.adjunta());
        return c;
    }

    using Enlace = std::unique_ptr<Cliente, decltype(&destruir_cliente)>;

    // La caché del agente para INFO, con la fila 5 dentro.
    static CacheFilas cache_del_agente() {
        CacheFilas agente = crear_cache(INFO.huella, INFO.ancho, 64);
        insertar_fila(agente, 5, prueba::fila_de(5, INFO.ancho).data());
        return agente;
    }

    // El enlace del agente con el par de `direccion`; nulo si no conecta (la razón sale en el fallo).
    static Enlace enlace_con(const std::string& direccion) {
        char razon[256] = "";
        Enlace enlace(crear_enlace_del_agente(direccion.c_str(), razon, sizeof razon), &destruir_cliente);
        EXPECT_NE(enlace, nullptr) << razon;
        return enlace;
    }

    // La caché de cada prueba, en un directorio propio del directorio temporal del sistema.
    const prueba::DirectorioCache dir{std::filesystem::temp_directory_path()};
    prueba::RelojManual reloj;
    prueba::Avisos avisos;
};

TEST_F(Cuentas, CadaPosicionCuentaPorElOrigenDeLoQueRecibio) {
    struct Caso {
        const char* nombre;
        std::vector<std::int64_t> ids;
        std::int64_t desde, hasta;
        bool par_vivo, degradar;
        int resultado;
        CuentasFilas cuentas;
        std::vector<bool> con_fila;  // posiciones que reciben su fila
    };
    const Caso casos[] = {
        {"aciertos repetidos", {5, 5, 5}, 0, 1000, true, true, 0, {3, 0, 0, 0}, {true, true, true}},
        {"fallos al par", {2, 3}, 0, 1000, true, true, 0, {0, 2, 0, 0}, {true, true}},
        {"mixto con repeticiones", {5, 2, 5, 2, 2}, 0, 1000, true, true, 0, {2, 3, 0, 0}, {true, true, true, true, true}},
        {"fuera de la tabla", {-1, 1000, 1 << 20, 7}, 0, 1000, true, true, 0, {0, 1, 0, 3}, {false, false, false, true}},
        {"fuera de [desde, hasta)", {2, 3, 5, 9, 10}, 3, 10, true, true, 0, {1, 2, 0, 2}, {false, true, true, true, false}},
        {"desde negativo cuenta como 0", {-3, 0}, -5, 10, true, true, 0, {0, 1, 0, 1}, {false, true}},
        {"sin ids", {}, 0, 1000, true, true, 0, {0, 0, 0, 0}, {}},
        {"degradado", {5, 2, 2, -1, 6}, 0, 1000, false, true, 0, {1, 0, 3, 1}, {true, false, false, false, false}},
        {"degradado todo en caché", {5, 5}, 0, 1000, false, true, 0, {2, 0, 0, 0}, {true, true}},
        {"fallo sin degradar", {5, 2, -1, 2}, 0, 1000, false, false, -1, {0, 0, 3, 1}, {false, false, false, false}},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nombre);
        CacheFilas agente = cache_del_agente();
        auto par = std::make_unique<ParFalso>(dir / "a.sock", ParFalso::tabla(INFO));
        auto c = conectado(par->direccion(), k.degradar);
        if (!k.par_vivo) {
            par.reset();
            c->fd.cerrar();
        }
        std::vector<std::uint8_t> destino(k.ids.size() * INFO.ancho, 0xEE);
        CuentasFilas cuentas{9, 9, 9, 9};
        EXPECT_EQ(traer_filas_con_cuentas(c.get(), k.ids.data(), k.ids.size(), k.desde, k.hasta, destino.data(),
                                          &cuentas, nullptr, 0),
                  k.resultado);
        EXPECT_EQ(cuentas, k.cuentas);
        EXPECT_EQ(destino, esperado(k.ids, k.con_fila));
        CuentasFilas total{};
        EXPECT_EQ(cuentas_cliente(c.get(), &total), 0);
        EXPECT_EQ(total, k.cuentas);  // un Cliente nuevo: la vida es esta llamada
        soltar_cache(agente);
        ASSERT_EQ(::unlink(ruta_cache(INFO.huella).c_str()), 0);
    }
}

TEST_F(Cuentas, SumasDePorVidaYCuentasNulas) {
    CacheFilas agente = cache_del_agente();
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO));
    auto c = conectado(par.direccion(), true);
    const std::vector<std::int64_t> ids{5, 2, -1, 5};
    std::vector<std::uint8_t> destino(ids.size() * INFO.ancho);
    EXPECT_EQ(traer_filas_con_cuentas(c.get(), ids.data(), ids.size(), 0, 1000, destino.data(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(traer_filas(c.get(), ids.data(), ids.size(), 0, 1000, destino.data(), nullptr, 0), 0);
    EXPECT_EQ(destino, esperado(ids, {true, true, false, true}));
    CuentasFilas total{};
    EXPECT_EQ(cuentas_cliente(c.get(), &total), 0);
    EXPECT_EQ(total, (CuentasFilas{4, 2, 0, 2}));

    EXPECT_EQ(cuentas_cliente(c.get(), nullptr), -1);
    EXPECT_EQ(cuentas_cliente(nullptr, &total), -1);
    CuentasFilas cuentas{9, 9, 9, 9};
    char error[32] = "";
    EXPECT_EQ(traer_filas_con_cuentas(nullptr, ids.data(), ids.size(), 0, 1000, destino.data(), &cuentas, error,
                                      sizeof error),
              -1);
    EXPECT_EQ(std::string(error), "cliente nulo");
    EXPECT_EQ(cuentas, (CuentasFilas{0, 0, 0, 0}));
}

TEST_F(Cuentas, ElEnlaceDelAgenteNoBuscaEnLaCacheNiLaCuenta) {
    CacheFilas agente = cache_del_agente();
    ParFalso::Registro registro;
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO, &registro));
    const Enlace enlace = enlace_con(par.direccion());
    ASSERT_NE(enlace, nullptr);
    char razon[256] = "";
    EXPECT_FALSE(enlace->cache.adjunta());
    const std::vector<std::int64_t> ids{5, 6, 5};
    std::vector<std::uint8_t> destino(ids.size() * INFO.ancho);
    CuentasFilas cuentas{};
    ASSERT_EQ(traer_filas_con_cuentas(enlace.get(), ids.data(), ids.size(), 0, 1000, destino.data(), &cuentas,
                                      nullptr, 0),
              0);
    EXPECT_EQ(destino, esperado(ids, {true, true, true}));
    EXPECT_EQ(registro.ids(), (std::vector<std::uint32_t>{5, 6}));  // también la fila que está en la caché
    EXPECT_EQ(cuentas, (CuentasFilas{0, 3, 0, 0}));
    const ContadoresCache k = leer_contadores(agente);
    EXPECT_EQ(k.aciertos + k.fallos, 0u);

    // Ni siquiera a la revisión de los 30 s.
    std::unique_ptr<Cliente, decltype(&destruir_cliente)> normal(
        crear_cliente(par.direccion().c_str(), razon, sizeof razon), &destruir_cliente);
    ASSERT_NE(normal, nullptr) << razon;
    EXPECT_TRUE(normal->cache.adjunta());
    enlace->proxima_revision_cache = 0;
    ASSERT_EQ(traer_filas(enlace.get(), ids.data(), ids.size(), 0, 1000, destino.data(), nullptr, 0), 0);
    EXPECT_FALSE(enlace->cache.adjunta());
    EXPECT_EQ(leer_contadores(agente).aciertos + leer_contadores(agente).fallos, 0u);
}

// El camino del agente: los ids llegan al par tal como se dieron (ni ordenados ni sin repetir),
// también los que están en la caché, y las filas vuelven en ese orden sin tocar sus contadores.
TEST_F(Cuentas, PedirPorElEnlaceLlevaLosIdsTalCualYNoCuenta) {
    CacheFilas agente = cache_del_agente();
    ParFalso::Registro registro;
    ParFalso par(dir / "a.sock", ParFalso::tabla(INFO, &registro));
    const Enlace enlace = enlace_con(par.direccion());
    ASSERT_NE(enlace, nullptr);
    char razon[256] = "";
    const std::vector<std::uint32_t> ids{9, 3, 9, 5};
    std::vector<std::uint8_t> destino(ids.size() * INFO.ancho + 1, 0xEE);  // con un byte de guarda
    ASSERT_TRUE(pedir_por_el_enlace(enlace.get(), ids.data(), ids.size(), destino.data(), razon, sizeof razon))
        << razon;
    EXPECT_EQ(registro.ids(), ids);
    EXPECT_EQ(destino.back(), 0xEE);
    destino.pop_back();
    EXPECT_EQ(destino, esperado({9, 3, 9, 5}, {true, true, true, true}));
    const ContadoresCache k = leer_contadores(agente);
    EXPECT_EQ(k.aciertos + k.fallos, 0u);
    // Sin ids no hay intercambio.
    EXPECT_TRUE(pedir_por_el_enlace(enlace.get(), ids.data(), 0, destino.data(), razon, sizeof razon));
    EXPECT_EQ(registro.peticiones(), 1);
}

// Desenlaces del enlace: la razón que recibe el agente y la reconexión de traer_filas.
TEST_F(Cuentas, PedirPorElEnlaceFallaConSuRazonYReconectaComoTraerFilas) {
    struct Caso {
        const char* nombre;
        std::function<bool(int, const prueba::Peticion&)> responder;
        bool exito;
        const char* razon;
        int conexiones;
    };
    const std::uint32_t ancho = INFO.ancho;
    const Caso casos[] = {
        {"sin origen", [](int fd, const prueba::Peticion& p) {
             return prueba::enviar_cabecera(fd, respuesta_para(p.cabecera, Estado::SIN_ORIGEN));
         }, false, "el agente local no tiene servidor ni disco para estas filas", 1},
        {"rechazo", [](int fd, const prueba::Peticion& p) {
             return prueba::enviar_cabecera(fd, respuesta_para(p.cabecera, Estado::FILA_FUERA_DE_TABLA));
         }, false, "el servidor rechaza la petición (estado 5)", 2},
        {"cierre y reconexión", [=, veces = std::make_shared<int>(0)](int fd, const prueba::Peticion& p) {
             if ((*veces)++ == 0) return false;  // la primera conexión se corta sin contestar
             return prueba::responder_filas(fd, p, ancho);
         }, true, "", 2},
    };
    for (const Caso& k : casos) {
        ParFalso par(dir / "p.sock", ParFalso::con_filas(INFO, k.responder));
        const Enlace enlace = enlace_con(par.direccion());
        ASSERT_NE(enlace, nullptr) << k.nombre;
        char razon[256] = "";
        const std::uint32_t ids[] = {4, 2};
        std::vector<std::uint8_t> destino(2 * ancho);
        EXPECT_EQ(pedir_por_el_enlace(enlace.get(), ids, 2, destino.data(), razon, sizeof razon), k.exito) << k.nombre;
        EXPECT_EQ(std::string(razon), k.razon) << k.nombre;
        EXPECT_EQ(par.conexiones(), k.conexiones) << k.nombre;
        if (k.exito) {
            EXPECT_EQ(destino, esperado({4, 2}, {true, true})) << k.nombre;
        }
    }
    char razon[16] = "";
    const std::uint32_t id = 1;
    std::uint8_t fila[16];
    EXPECT_FALSE(pedir_por_el_enlace(nullptr, &id, 1, fila, razon, sizeof razon));
    EXPECT_EQ(std::string(razon), "cliente nulo");
}

}  // namespace
}  // namespace zelvar
