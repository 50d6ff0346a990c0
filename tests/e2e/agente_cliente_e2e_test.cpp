// El cliente frente a un agente real: un reinicio del agente cuesta solo las llamadas hechas
// mientras no estaba, y los contadores de la caché cuentan lo que buscaron los clientes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "apoyo/hijo_con_resultado.hpp"
#include "apoyo/variable_de_entorno.hpp"
#include "entorno_e2e.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

using ClienteUnico = std::unique_ptr<Cliente, decltype(&destruir_cliente)>;
constexpr std::size_t POR_LLAMADA = 16;

ClienteUnico crear(const std::string& direccion) {
    char razon[512] = "";
    ClienteUnico c(crear_cliente(direccion.c_str(), razon, sizeof razon), &destruir_cliente);
    EXPECT_NE(c, nullptr) << razon;
    return c;
}

// Pide 16 ids distintos al azar de toda la tabla.
struct Llamada {
    int resultado = -2;
    CuentasFilas cuentas{};
    std::uint64_t equivocadas = 0;  // filas no nulas que no son las suyas
    bool todo_ceros = false;
};

Llamada llamar(Cliente* c, const prueba::EntornoE2E& e, std::mt19937_64& azar) {
    std::vector<std::int64_t> ids(POR_LLAMADA);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ids[i] = static_cast<std::int64_t>((azar() % (e.filas() / POR_LLAMADA)) * POR_LLAMADA + i);
    }
    std::vector<std::uint8_t> destino(ids.size() * e.ancho(), 0xEE);
    Llamada l;
    l.resultado = traer_filas_con_cuentas(c, ids.data(), ids.size(), 0, 1 << 30, destino.data(), &l.cuentas, nullptr, 0);
    l.todo_ceros = std::all_of(destino.begin(), destino.end(), [](std::uint8_t b) { return b == 0; });
    if (!l.todo_ceros) l.equivocadas = e.filas_equivocadas(ids.data(), ids.size(), destino.data());
    return l;
}

class AgenteYCliente : public ::testing::Test {
protected:
    const prueba::VariableDeEntorno degradar{"ZELVAR_DEGRADAR", std::nullopt};  // lo normal en un cliente: ceros y seguir
};

TEST_F(AgenteYCliente, ReinicioDelAgenteSoloAfectaALasLlamadasSinAgente) {
    prueba::EntornoE2E e(200000, 64, 13);
    auto agente = e.agente_de_fichero(1024);
    // Sin caché adjunta: cada llamada va al agente. El cliente busca la caché de nuevo cada 30 s
    // (una prueba lenta pasa de ahí), así que su carpeta queda vacía toda la prueba; solo los
    // agentes, al lanzarse, heredan la suya.
    const std::string vacio = e.dir() + "/sin-cache";
    std::filesystem::create_directories(vacio);
    prueba::VariableDeEntorno dir_cache{"ZELVAR_DIR_CACHE", vacio};
    const auto relanzar = [&](auto lanzar) {
        dir_cache.poner(e.dir());
        auto nuevo = lanzar();
        dir_cache.poner(vacio);
        return nuevo;
    };
    ClienteUnico c = crear(e.direccion());
    ASSERT_NE(c, nullptr);
    std::mt19937_64 azar(1);

    for (int i = 0; i < 10; ++i) {
        const Llamada l = llamar(c.get(), e, azar);
        ASSERT_EQ(l.resultado, 0);
        EXPECT_EQ(l.cuentas.del_par, POR_LLAMADA);
        EXPECT_EQ(l.equivocadas, 0u);
    }
    agente->senal(SIGKILL);
    ASSERT_TRUE(agente->esperar_fin());
    for (int i = 0; i < 5; ++i) {  // sin agente: ceros, contados como sin respuesta
        const Llamada l = llamar(c.get(), e, azar);
        ASSERT_EQ(l.resultado, 0);
        EXPECT_EQ(l.cuentas.ceros_sin_respuesta, POR_LLAMADA);
        EXPECT_TRUE(l.todo_ceros);
    }
    agente = relanzar([&] { return e.agente_de_fichero(1024); });
    // La primera llamada con el agente de nuevo en pie ya recibe sus filas: sin espera de 5 s.
    const Llamada vuelta = llamar(c.get(), e, azar);
    ASSERT_EQ(vuelta.resultado, 0);
    EXPECT_EQ(vuelta.cuentas.del_par, POR_LLAMADA);
    EXPECT_EQ(vuelta.equivocadas, 0u);
    CuentasFilas total{};
    ASSERT_EQ(cuentas_cliente(c.get(), &total), 0);
    EXPECT_EQ(total.del_par, 11 * POR_LLAMADA);
    EXPECT_EQ(total.ceros_sin_respuesta, 5 * POR_LLAMADA);
    EXPECT_EQ(total.de_cache + total.ceros_fuera_de_tabla, 0u);

    // Como en producción: una llamada cada 50 ms y el agente fuera alrededor de 1 s (su
    // arranque incluido). Se informa de las llamadas afectadas; no se afirma nada sobre tiempos.
    int afectadas = 0, seguidas_bien = 0;
    for (int i = 0; seguidas_bien < 10 && i < 400; ++i) {
        if (i == 5) {
            agente->senal(SIGKILL);
            ASSERT_TRUE(agente->esperar_fin());
        }
        if (i == 25) agente = relanzar([&] { return e.agente({"--fichero", e.tabla()}, 1024); });
        const Llamada l = llamar(c.get(), e, azar);
        ASSERT_EQ(l.resultado, 0);
        EXPECT_EQ(l.equivocadas, 0u);
        EXPECT_EQ(l.cuentas.del_par + l.cuentas.ceros_sin_respuesta, POR_LLAMADA);
        if (l.cuentas.ceros_sin_respuesta > 0) ++afectadas;
        seguidas_bien = (i > 25 && l.cuentas.ceros_sin_respuesta == 0) ? seguidas_bien + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(seguidas_bien, 10);
    EXPECT_GE(afectadas, 1);
    RecordProperty("llamadas_afectadas", afectadas);
    std::cout << "reinicio con ~1 s de caída: " << afectadas << " llamadas afectadas (una cada 50 ms)\n";
}

// Lo que hizo un proceso cliente en la carrera.
struct Informe {
    std::uint64_t buscadas = 0;    // ids distintos en rango por llamada: lo que buscó en la caché
    std::uint64_t en_rango = 0;    // posiciones con id dentro de la tabla
    std::uint64_t con_fila = 0;    // de_cache + del_par
    std::uint64_t fuera = 0;       // ceros_fuera_de_tabla
    std::uint64_t equivocadas = 0;
    std::uint64_t fallidas = 0;
};

Informe cliente_de_carrera(const prueba::EntornoE2E& e, std::uint32_t semilla) {
    Informe inf;
    ClienteUnico c = crear(e.direccion());
    if (!c) {
        inf.fallidas = 1;
        return inf;
    }
    std::mt19937_64 azar(semilla);
    std::vector<std::int64_t> ids(48);
    std::vector<std::uint8_t> destino(ids.size() * e.ancho());
    for (int llamada = 0; llamada < 150; ++llamada) {
        for (auto& id : ids) id = static_cast<std::int64_t>(azar() % 6000);  // con repeticiones
        ids[0] = -1;
        ids[1] = static_cast<std::int64_t>(e.filas());
        std::vector<std::int64_t> distintos;
        for (std::int64_t id : ids) {
            if (id >= 0 && static_cast<std::uint64_t>(id) < e.filas()) distintos.push_back(id);
        }
        inf.en_rango += distintos.size();
        std::sort(distintos.begin(), distintos.end());
        inf.buscadas += static_cast<std::uint64_t>(std::unique(distintos.begin(), distintos.end()) - distintos.begin());
        CuentasFilas k{};
        if (traer_filas_con_cuentas(c.get(), ids.data(), ids.size(), 0, 1 << 30, destino.data(), &k, nullptr, 0) != 0) {
            ++inf.fallidas;
            continue;
        }
        inf.con_fila += k.de_cache + k.del_par;
        inf.fuera += k.ceros_fuera_de_tabla;
        inf.equivocadas += e.filas_equivocadas(ids.data(), ids.size(), destino.data());
    }
    return inf;
}

TEST_F(AgenteYCliente, LosContadoresDeLaCacheCuentanLoQueBuscaronLosClientes) {
    prueba::EntornoE2E e(20000, 64, 17);
    const std::uint16_t puerto = prueba::puerto_libre();
    auto servidor = e.servidor(puerto);
    const std::vector<std::string> argumentos{"--servidor", "127.0.0.1:" + std::to_string(puerto)};
    auto agente = e.agente(argumentos, 2048);  // caché menor que lo pedido
    ASSERT_TRUE(agente->esperar_linea("agente listo")) << agente->salida();
    // Un agente que arranca con el fichero de caché ya hecho (un reinicio): su enlace con el
    // servidor lo encuentra desde el primer momento.
    agente->senal(SIGKILL);
    ASSERT_TRUE(agente->esperar_fin());
    agente = e.agente(argumentos, 2048);
    ASSERT_TRUE(agente->esperar_linea("agente listo")) << agente->salida();
    ASSERT_TRUE(agente->esperar_linea(", reutilizada")) << agente->salida();
    CacheFilas vista;
    ASSERT_EQ(abrir_cache_existente(e.ruta_cache(), e.huella(), vista), Apertura::valida);
    const ContadoresCache antes = leer_contadores(vista);

    constexpr int PROCESOS = 3;
    std::vector<prueba::HijoConResultado<Informe>> hijos;
    for (int p = 0; p < PROCESOS; ++p) {
        hijos.emplace_back([&e, p] { return cliente_de_carrera(e, 40 + static_cast<std::uint32_t>(p)); });
    }
    Informe total;
    for (auto& hijo : hijos) {
        const std::optional<Informe> leido = hijo.esperar();
        ASSERT_TRUE(leido.has_value()) << "estado " << hijo.estado();
        const Informe& inf = *leido;
        EXPECT_EQ(inf.fallidas, 0u);
        EXPECT_EQ(inf.equivocadas, 0u);
        EXPECT_EQ(inf.con_fila, inf.en_rango);  // nada a ceros
        EXPECT_EQ(inf.fuera, 2u * 150u);
        total.buscadas += inf.buscadas;
    }
    const ContadoresCache despues = leer_contadores(vista);
    EXPECT_EQ((despues.aciertos - antes.aciertos) + (despues.fallos - antes.fallos), total.buscadas);
    EXPECT_GT(despues.fallos - antes.fallos, 1000u);  // una carrera con muchos fallos
    EXPECT_GT(despues.aciertos - antes.aciertos, 0u);
}

// Cada id en rango que un cliente busca cuenta una sola vez en la cabecera de la caché: como
// acierto si lo encontró él, como fallo si tuvo que pedirlo al agente (que lo trae del servidor
// sin volver a contarlo). Los repetidos de una llamada cuentan una vez; los de fuera, nada.
TEST_F(AgenteYCliente, CadaIdBuscadoPorUnClienteCuentaUnaVezEnLaCache) {
    prueba::EntornoE2E e(20000, 64, 19);
    const std::uint16_t puerto = prueba::puerto_libre();
    auto servidor = e.servidor(puerto);
    auto agente = e.agente({"--servidor", "127.0.0.1:" + std::to_string(puerto)}, 4096);
    ASSERT_TRUE(agente->esperar_linea("agente listo")) << agente->salida();
    CacheFilas vista;
    ASSERT_EQ(abrir_cache_existente(e.ruta_cache(), e.huella(), vista), Apertura::valida);
    ClienteUnico uno = crear(e.direccion());
    ClienteUnico otro = crear(e.direccion());
    ASSERT_NE(uno, nullptr);
    ASSERT_NE(otro, nullptr);
    struct Paso {
        const char* nombre;
        Cliente* cliente;
        std::vector<std::int64_t> ids;
        std::uint64_t aciertos, fallos;  // lo que deben crecer los contadores de la cabecera
    };
    const Paso pasos[] = {
        {"nuevas con un repetido", uno.get(), {5, 5, 2}, 0, 2},
        {"dos vistas y una nueva", uno.get(), {5, 2, 9}, 2, 1},
        {"fuera de la tabla no cuenta", uno.get(), {-1, 20000, 9, 7, 7}, 1, 1},
        {"otro cliente ve lo que trajo el primero", otro.get(), {11, 7, 2, 9, 5}, 4, 1},
        {"nada en rango", otro.get(), {-3, 1 << 20}, 0, 0},
        {"todo visto", uno.get(), {11, 11, 7}, 2, 0},
    };
    for (const Paso& p : pasos) {
        const ContadoresCache antes = leer_contadores(vista);
        std::vector<std::uint8_t> destino(p.ids.size() * e.ancho(), 0xEE);
        ASSERT_EQ(traer_filas(p.cliente, p.ids.data(), p.ids.size(), 0, 1 << 30, destino.data(), nullptr, 0), 0)
            << p.nombre;
        EXPECT_EQ(e.filas_equivocadas(p.ids.data(), p.ids.size(), destino.data()), 0u) << p.nombre;
        const ContadoresCache despues = leer_contadores(vista);
        EXPECT_EQ(despues.aciertos - antes.aciertos, p.aciertos) << p.nombre;
        EXPECT_EQ(despues.fallos - antes.fallos, p.fallos) << p.nombre;
    }
}

}  // namespace
}  // namespace zelvar
