// Reconexión tras una caída del par y uso de un Cliente en el hijo de un fork().
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/directorio_cache.hpp"
#include "ayuda_cliente.hpp"
#include "cliente/obtener_filas.hpp"
#include "comun/descriptor.hpp"
#include "comun/errores.hpp"
#include "par_falso.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

using prueba::ParFalso;
using prueba::Peticion;

const InfoTabla INFO{1000, 16, 0x3F80, 0, 0x77};

std::vector<std::uint8_t> filas_de(const std::vector<std::int64_t>& ids) {
    std::vector<std::uint8_t> v;
    for (std::int64_t id : ids) {
        const auto f = prueba::fila_de(static_cast<std::uint32_t>(id), INFO.ancho);
        v.insert(v.end(), f.begin(), f.end());
    }
    return v;
}

// Un socket Unix ligado a `ruta` que no escucha: lo que deja un agente muerto (conexión rehusada).
Descriptor socket_abandonado(const std::string& ruta) {
    Descriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un dir{};
    dir.sun_family = AF_UNIX;
    std::strncpy(dir.sun_path, ruta.c_str(), sizeof dir.sun_path - 1);
    EXPECT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
    return s;
}

// Escucha TCP en 127.0.0.1:`puerto` que nunca acepta; cuenta los intentos de conexión.
class EscuchaMuda {
public:
    explicit EscuchaMuda(std::uint16_t puerto) : s_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        const int si = 1;
        EXPECT_EQ(::setsockopt(s_.get(), SOL_SOCKET, SO_REUSEADDR, &si, sizeof si), 0);
        sockaddr_in dir{};
        dir.sin_family = AF_INET;
        dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        dir.sin_port = htons(puerto);
        EXPECT_EQ(::bind(s_.get(), reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
        EXPECT_EQ(::listen(s_.get(), 16), 0);
    }
    // Conexiones que llegaron desde la última vez (se aceptan y se cierran).
    int nuevas() {
        int n = 0;
        for (int fd; (fd = ::accept4(s_.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(fd);
        return n;
    }

private:
    Descriptor s_;
};

class Reconexion : public ::testing::Test {
protected:
    std::unique_ptr<Cliente> conectado(const std::string& direccion) {
        auto c = prueba::cliente_de_prueba({direccion}, reloj, avisos);
        c->espera_local_ms = 100;
        c->espera_ms = 100;
        EXPECT_TRUE(conectar_lista(*c)) << c->ultimo_error;
        return c;
    }

    // Pide `ids`; devuelve las cuentas y deja las filas en `destino`.
    CuentasFilas pedir(Cliente& c, const std::vector<std::int64_t>& ids) {
        destino.assign(ids.size() * INFO.ancho, 0xEE);
        CuentasFilas k{};
        EXPECT_EQ(traer_filas_con_cuentas(&c, ids.data(), ids.size(), 0, 1000, destino.data(), &k, nullptr, 0), 0);
        return k;
    }

    // La caché de cada prueba, en un directorio propio del directorio temporal del sistema.
    const prueba::DirectorioCache dir{std::filesystem::temp_directory_path()};
    prueba::RelojManual reloj;
    prueba::Avisos avisos;
    std::vector<std::uint8_t> destino;
};

TEST_F(Reconexion, AgenteLocalCaidoSeReintentaEnCadaLlamadaSinEsperar) {
    const std::string ruta = dir / "agente.sock";
    auto par = std::make_unique<ParFalso>(ruta, ParFalso::tabla(INFO));
    auto c = conectado(par->direccion());
    par.reset();  // se va y se lleva el fichero del socket
    EXPECT_EQ(pedir(*c, {1, 2}).ceros_sin_respuesta, 2u);
    EXPECT_EQ(c->proxima_reconexion, 0);
    {
        const Descriptor abandonado = socket_abandonado(ruta);  // el fichero vuelve, pero nadie escucha
        EXPECT_EQ(pedir(*c, {3}).ceros_sin_respuesta, 1u);
        EXPECT_NE(c->ultimo_error.find(texto_de_error(ECONNREFUSED)), std::string::npos) << c->ultimo_error;
        ASSERT_EQ(::unlink(ruta.c_str()), 0);
    }
    // El agente vuelve sin que pase el tiempo: la llamada siguiente ya le pide las filas.
    ParFalso nuevo(ruta, ParFalso::tabla(INFO));
    const CuentasFilas k = pedir(*c, {4, 5});
    EXPECT_EQ(k.del_par, 2u);
    EXPECT_EQ(destino, filas_de({4, 5}));
    EXPECT_EQ(nuevo.conexiones(), 1);
    EXPECT_FALSE(c->degradado);
}

TEST_F(Reconexion, ConUnServidorTcpSeEsperan5sTrasUnaReconexionFallida) {
    std::uint16_t puerto = 0;
    std::unique_ptr<Cliente> c;
    {
        ParFalso par(ParFalso::tabla(INFO));
        puerto = static_cast<std::uint16_t>(std::stoi(par.direccion().substr(par.direccion().rfind(':') + 1)));
        c = conectado(par.direccion());
    }
    EXPECT_EQ(pedir(*c, {1}).ceros_sin_respuesta, 1u);  // rehusada: espera de 5 s
    EscuchaMuda escucha(puerto);
    reloj.avanzar(segundos(4));
    EXPECT_EQ(pedir(*c, {1}).ceros_sin_respuesta, 1u);
    EXPECT_EQ(escucha.nuevas(), 0);
    reloj.avanzar(segundos(1));
    EXPECT_EQ(pedir(*c, {1}).ceros_sin_respuesta, 1u);  // lo intenta; la escucha no contesta a INFO
    EXPECT_EQ(escucha.nuevas(), 1);
}

TEST_F(Reconexion, AgenteLocalQueNoContestaMantieneLaEspera) {
    ParFalso par(dir / "a.sock", [](int fd, int n) {
        if (n > 0) return;  // las conexiones nuevas se cierran sin contestar a INFO
        ParFalso::con_filas(INFO, [](int fd2, const Peticion&) {
            Peticion p;
            prueba::leer_peticion(fd2, p);  // no contesta
            return false;
        })(fd, n);
    });
    auto c = conectado(par.direccion());
    EXPECT_EQ(pedir(*c, {1}).ceros_sin_respuesta, 1u);
    EXPECT_EQ(c->ultimo_error, "sin respuesta en 100 ms");
    reloj.avanzar(segundos(4));
    EXPECT_EQ(pedir(*c, {1}).ceros_sin_respuesta, 1u);
    EXPECT_EQ(par.conexiones(), 1);
}

// Una réplica que acepta y contesta a INFO pero no da las filas (lenta, parada o cortada a
// medias) no se queda con la lista por ser la primera: tras el plazo, la misma llamada pasa a la
// siguiente. A los 30 s se vuelve a probar la primera; si sigue callada, otra vez a la siguiente.
// Si todas callan, la llamada falla y rige la espera de 5 s.
TEST_F(Reconexion, UnaReplicaQueCallaCedeEnElActoALaSiguiente) {
    const auto callada = ParFalso::con_filas(INFO, [](int fd, const Peticion&) {
        Peticion p;
        prueba::leer_peticion(fd, p);  // no contesta: espera a que el cliente cierre
        return false;
    });
    ParFalso lenta(callada);
    ParFalso::Registro visto;
    ParFalso buena(ParFalso::tabla(INFO, &visto));
    auto c = prueba::cliente_de_prueba({lenta.direccion(), buena.direccion()}, reloj, avisos);
    c->espera_ms = 100;
    ASSERT_TRUE(conectar_lista(*c)) << c->ultimo_error;
    ASSERT_EQ(c->indice_direccion, 0u);

    const CuentasFilas k = pedir(*c, {1, 2});
    EXPECT_EQ(k.del_par, 2u);
    EXPECT_EQ(destino, filas_de({1, 2}));
    EXPECT_EQ(c->indice_direccion, 1u);
    EXPECT_EQ(pedir(*c, {3}).del_par, 1u);  // sigue en la segunda
    EXPECT_EQ(lenta.conexiones(), 1);
    reloj.avanzar(segundos(30));
    EXPECT_EQ(pedir(*c, {4}).del_par, 1u);  // vuelve a la primera, calla y pasa a la segunda
    EXPECT_EQ(lenta.conexiones(), 2);
    EXPECT_EQ(c->indice_direccion, 1u);
    EXPECT_EQ(visto.peticiones(), 3);
    EXPECT_FALSE(c->degradado);

    ParFalso otra_lenta(callada);
    auto d = prueba::cliente_de_prueba({lenta.direccion(), otra_lenta.direccion()}, reloj, avisos);
    d->espera_ms = 100;
    ASSERT_TRUE(conectar_lista(*d)) << d->ultimo_error;
    EXPECT_EQ(pedir(*d, {5}).ceros_sin_respuesta, 1u);
    EXPECT_EQ(otra_lenta.conexiones(), 1);
    EXPECT_GT(d->proxima_reconexion, reloj.t);
}

// fork() con otro hilo a mitad de una petición: fork() espera a que acabe y el hijo hereda el
// Cliente libre, suelta la conexión del padre y abre la suya.
TEST_F(Reconexion, ForkConOtroHiloEnUnaPeticion) {
    std::atomic<int> pedidas{0};
    ParFalso par(dir / "a.sock", ParFalso::con_filas(INFO, [&](int fd, const Peticion& p) {
        if (pedidas++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return prueba::responder_filas(fd, p, INFO.ancho);
    }));
    char razon[256] = "";
    std::unique_ptr<Cliente, decltype(&destruir_cliente)> c(crear_cliente(par.direccion().c_str(), razon, sizeof razon),
                                                            &destruir_cliente);
    ASSERT_NE(c, nullptr) << razon;
    std::vector<std::uint8_t> del_hilo(2 * INFO.ancho);
    std::thread hilo([&] {
        const std::int64_t ids[2] = {7, 8};
        EXPECT_EQ(traer_filas(c.get(), ids, 2, 0, 1000, del_hilo.data(), nullptr, 0), 0);
    });
    while (pedidas.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        ::alarm(20);  // si heredara el mutex tomado, se quedaría aquí para siempre
        const std::int64_t ids[3] = {9, 10, 9};
        std::vector<std::uint8_t> filas(3 * INFO.ancho);
        CuentasFilas k{};
        const int r = traer_filas_con_cuentas(c.get(), ids, 3, 0, 1000, filas.data(), &k, nullptr, 0);
        CuentasFilas total{};
        const bool bien = r == 0 && filas == filas_de({9, 10, 9}) && k.del_par == 3 &&
                          cuentas_cliente(c.get(), &total) == 0 && total.del_par == 3;
        ::_exit(bien ? 0 : 1);
    }
    hilo.join();
    EXPECT_EQ(del_hilo, filas_de({7, 8}));
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << "estado del hijo " << estado;
    EXPECT_EQ(par.conexiones(), 2);  // la del padre y la nueva del hijo
    // El padre sigue con su conexión y sus cuentas.
    std::vector<std::uint8_t> filas(INFO.ancho);
    const std::int64_t id = 11;
    CuentasFilas total{};
    EXPECT_EQ(traer_filas(c.get(), &id, 1, 0, 1000, filas.data(), nullptr, 0), 0);
    EXPECT_EQ(filas, filas_de({11}));
    EXPECT_EQ(cuentas_cliente(c.get(), &total), 0);
    EXPECT_EQ(total.del_par, 3u);
    EXPECT_EQ(par.conexiones(), 2);
}

}  // namespace
}  // namespace zelvar
