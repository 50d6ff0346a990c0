// El manejador de una conexión local, por un par de sockets: búsqueda en la caché, filas
// ausentes desde el disco (sin servidor) y su escritura en la caché.
#include "servicio/conexion_local.hpp"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "apoyo/directorio_cache.hpp"
#include "apoyo/captura_salida.hpp"
#include "cliente/cache/filas_de_prueba.hpp"
#include "cliente/cache/ranuras.hpp"
#include "comun/descriptor.hpp"
#include "comun/entero.hpp"
#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

constexpr std::uint32_t ANCHO = 24;
constexpr std::uint64_t FILAS = 6000;
constexpr std::uint64_t SEMILLA = 3;

std::vector<std::uint8_t> del_fichero(std::uint32_t id) {
    std::vector<std::uint8_t> fila(ANCHO);
    fila_reproducible(SEMILLA, id, fila.data(), ANCHO);
    return fila;
}

// Un agente solo con fichero y caché, y una conexión atendida en su hilo.
class ConexionLocal : public ::testing::Test {
protected:
    void SetUp() override {
        escribir_tabla(dir / "t.safetensors", OpcionesTabla{FILAS, ANCHO, 0, SEMILLA, "ple"});
        const Tabla t = leer_tabla(dir / "t.safetensors");
        a.info = InfoTabla{t.filas, t.ancho, t.escala, 0, huella_de(t.cabecera)};
        a.disco.hilos = 2;
        a.disco.abrir(dir / "t.safetensors", 0);
        a.cache = crear_cache(a.info.huella, ANCHO, 16384);
        a.plazo_local = plazo;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        par = Descriptor(fds[0]);
        hilo = std::thread([this, fd = fds[1]] {
            atender_conexion(a, fd);
            terminada = true;
        });
    }
    void TearDown() override {
        par = Descriptor();  // el manejador ve el cierre y termina
        if (hilo.joinable()) hilo.join();
    }

    // Manda una petición FILAS y devuelve la cabecera de la respuesta; las filas quedan en `filas`.
    CabeceraRespuesta pedir(const std::vector<std::uint32_t>& ids, std::vector<std::uint8_t>& filas) {
        CabeceraPeticion p;
        p.operacion = static_cast<std::uint16_t>(Operacion::FILAS);
        p.cuenta = static_cast<std::uint32_t>(ids.size());
        const BytesCabecera c = codificar(p);
        EXPECT_EQ(send(par.get(), c.data(), c.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.size()));
        const std::size_t bytes_ids = ids.size() * sizeof(std::uint32_t);
        EXPECT_EQ(send(par.get(), ids.data(), bytes_ids, MSG_NOSIGNAL), static_cast<ssize_t>(bytes_ids));
        BytesCabecera r{};
        EXPECT_TRUE(recibir(r.data(), r.size()));
        const CabeceraRespuesta respuesta = decodificar_respuesta(r.data());
        filas.assign(static_cast<std::size_t>(respuesta.cuenta) * ANCHO, 0);
        EXPECT_TRUE(recibir(filas.data(), filas.size()));
        return respuesta;
    }
    bool recibir(std::uint8_t* p, std::size_t n) { return recibir_entero(par.get(), p, n, Interrupcion::acabar).entero; }
    // Guarda en la caché una versión de la fila distinta de la del fichero: un acierto se nota.
    void en_cache(std::uint32_t id) { insertar_fila(a.cache, id, prueba::fila_de(id, ANCHO, 9).data()); }
    static std::vector<std::uint8_t> fila_en(const std::vector<std::uint8_t>& filas, std::size_t i) {
        return {filas.begin() + static_cast<std::ptrdiff_t>(i * ANCHO),
                filas.begin() + static_cast<std::ptrdiff_t>((i + 1) * ANCHO)};
    }

    const prueba::DirectorioCache dir{std::filesystem::temp_directory_path()};
    Agente a;
    Descriptor par;
    std::thread hilo;
    std::chrono::milliseconds plazo{30000};  // el del agente, salvo que la prueba lo cambie
    std::atomic<bool> terminada{false};      // el manejador salió de atender_conexion
    prueba::CapturaSalida salida;
};

TEST_F(ConexionLocal, AusenteRepetidaSeTraeYSeGuardaUnaVez) {
    en_cache(3);
    std::vector<std::uint8_t> filas;
    const CabeceraRespuesta r = pedir({7, 3, 7}, filas);
    EXPECT_EQ(r.estado, 0u);
    ASSERT_EQ(r.cuenta, 3u);
    EXPECT_EQ(fila_en(filas, 0), del_fichero(7));
    EXPECT_EQ(fila_en(filas, 1), prueba::fila_de(3, ANCHO, 9));
    EXPECT_EQ(fila_en(filas, 2), del_fichero(7));
    EXPECT_EQ(a.filas_desde_cache.load(), 1u);
    EXPECT_EQ(leer_contadores(a.cache).insertadas, 2u);  // la 3 de la prueba y la 7 una vez
    ASSERT_NE(prueba::ranura_de(a.cache, 7), nullptr);
}

TEST_F(ConexionLocal, SinNingunAciertoLasFilasVanEnSuSitio) {
    const std::vector<std::uint32_t> ids{9, 4, 9, 5999, 0};
    std::vector<std::uint8_t> filas;
    const CabeceraRespuesta r = pedir(ids, filas);
    ASSERT_EQ(r.cuenta, ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(fila_en(filas, i), del_fichero(ids[i])) << i;
    EXPECT_EQ(a.filas_desde_cache.load(), 0u);
    EXPECT_EQ(leer_contadores(a.cache).insertadas, 4u);
    std::vector<std::uint8_t> guardada(ANCHO);
    ASSERT_TRUE(buscar_fila(a.cache, 5999, guardada.data()));
    EXPECT_EQ(guardada, del_fichero(5999));
}

// Una petición de muchos grupos, con aciertos y fallos mezclados y repetidos, en desorden.
TEST_F(ConexionLocal, LoteGrandeMezclado) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 0; id < 5000; ++id) ids.push_back(id);
    for (std::uint32_t id = 0; id < 500; ++id) ids.push_back(id * 7);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
    for (std::uint32_t id = 0; id < 5000; id += 3) en_cache(id);
    std::vector<std::uint8_t> filas;
    const CabeceraRespuesta r = pedir(ids, filas);
    ASSERT_EQ(r.cuenta, ids.size());
    std::uint64_t aciertos = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const bool cacheada = ids[i] % 3 == 0;
        aciertos += cacheada ? 1 : 0;
        ASSERT_EQ(fila_en(filas, i), cacheada ? prueba::fila_de(ids[i], ANCHO, 9) : del_fichero(ids[i])) << i;
    }
    EXPECT_EQ(a.filas_desde_cache.load(), aciertos);
    // Ahora todas están en la caché: la misma petición es toda aciertos y da lo mismo.
    std::vector<std::uint8_t> otra_vez;
    ASSERT_EQ(pedir(ids, otra_vez).cuenta, ids.size());
    EXPECT_EQ(otra_vez, filas);
    EXPECT_EQ(a.filas_desde_cache.load(), aciertos + ids.size());
}

TEST_F(ConexionLocal, IdFueraDeLaTablaCierraSinTocarLaCache) {
    en_cache(1);
    std::vector<std::uint8_t> filas;
    const CabeceraRespuesta r = pedir({1, 2, static_cast<std::uint32_t>(FILAS)}, filas);
    EXPECT_EQ(r.estado, static_cast<std::uint32_t>(Estado::FILA_FUERA_DE_TABLA));
    EXPECT_EQ(r.cuenta, 0u);
    std::uint8_t byte;
    EXPECT_EQ(recv(par.get(), &byte, 1, 0), 0);  // conexión cerrada
    EXPECT_EQ(a.filas_desde_cache.load(), 0u);
    EXPECT_EQ(prueba::ranura_de(a.cache, 2), nullptr);
}

// Una petición de más de un bloque de respuesta (unos 4 MiB): cada fila en su sitio, con
// aciertos y ausencias repartidos por todos los bloques.
TEST_F(ConexionLocal, PeticionDeVariosBloques) {
    std::vector<std::uint32_t> ids(400'000);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::uint32_t>((i * 13) % FILAS);
    for (std::uint32_t id = 0; id < FILAS; id += 5) en_cache(id);
    std::vector<std::uint8_t> filas;
    const CabeceraRespuesta r = pedir(ids, filas);
    ASSERT_EQ(r.estado, 0u);
    ASSERT_EQ(r.cuenta, ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const bool cacheada = ids[i] % 5 == 0;
        ASSERT_EQ(fila_en(filas, i), cacheada ? prueba::fila_de(ids[i], ANCHO, 9) : del_fichero(ids[i])) << i;
    }
    // La conexión sigue sirviendo y, acabada la petición, no retiene nada del presupuesto común.
    ASSERT_EQ(pedir({3}, filas).cuenta, 1u);
    EXPECT_EQ(a.memoria.tomado(), 0u);
}

// Una cabecera que anuncia el máximo de ids sin mandarlos no toma nada del presupuesto; los que
// llegan de verdad sí, y se devuelven al cerrar.
TEST_F(ConexionLocal, IdsAnunciadosNoOcupanPresupuesto) {
    CabeceraPeticion p;
    p.operacion = static_cast<std::uint16_t>(Operacion::FILAS);
    p.cuenta = 4'194'304;
    const BytesCabecera c = codificar(p);
    ASSERT_EQ(send(par.get(), c.data(), c.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.size()));
    const std::vector<std::uint32_t> ids(300'000, 1);  // 1,2 MB de ids reales
    ASSERT_EQ(send(par.get(), ids.data(), ids.size() * 4, MSG_NOSIGNAL), static_cast<ssize_t>(ids.size() * 4));
    // send vuelve cuando el socket los admite; el manejador los ha leído cuando la cola se vacía.
    int en_cola = -1;
    for (int i = 0; i < 10'000 && en_cola != 0; ++i) {
        ASSERT_EQ(ioctl(par.get(), SIOCOUTQ, &en_cola), 0);
        if (en_cola != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(en_cola, 0);
    const std::size_t tomado = a.memoria.tomado();
    EXPECT_GT(tomado, 0u);
    EXPECT_LE(tomado, 4u * 2 * ids.size());
    par = Descriptor();
    hilo.join();
    EXPECT_EQ(a.memoria.tomado(), 0u);
}

// Con un plazo corto: un par que anuncia ids y no los manda, o que no lee su respuesta, pierde la
// conexión pasado el plazo y el hilo que lo atendía queda libre.
class ConexionLocalConPlazo : public ConexionLocal {
protected:
    ConexionLocalConPlazo() { plazo = std::chrono::milliseconds(200); }

    void mandar_cabecera(std::uint32_t cuenta) {
        CabeceraPeticion p;
        p.operacion = static_cast<std::uint16_t>(Operacion::FILAS);
        p.cuenta = cuenta;
        const BytesCabecera c = codificar(p);
        ASSERT_EQ(send(par.get(), c.data(), c.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.size()));
    }
    bool termina_en_10s() {
        for (int i = 0; i < 10'000 && !terminada; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return terminada;
    }
};

TEST_F(ConexionLocalConPlazo, IdsAnunciadosQueNoLleganCierranLaConexion) {
    mandar_cabecera(1000);
    const std::vector<std::uint32_t> pocos{1, 2, 3};
    ASSERT_EQ(send(par.get(), pocos.data(), pocos.size() * 4, MSG_NOSIGNAL), 12);
    EXPECT_TRUE(termina_en_10s());
    std::uint8_t byte;
    EXPECT_EQ(recv(par.get(), &byte, 1, MSG_DONTWAIT), 0);  // cerrada sin contestar
}

TEST_F(ConexionLocalConPlazo, RespuestaQueNadieLeeCierraLaConexion) {
    // 40000 filas de 24 B: casi 1 MB, más de lo que cabe en el socket sin que el par lea.
    std::vector<std::uint32_t> ids(40'000);
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i % FILAS;
    mandar_cabecera(static_cast<std::uint32_t>(ids.size()));
    ASSERT_TRUE(enviar_entero(par.get(), ids.data(), ids.size() * 4, Interrupcion::reintentar).entero);
    EXPECT_TRUE(termina_en_10s());
}

}  // namespace
}  // namespace zelvar
