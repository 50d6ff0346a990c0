// El reparto de conexiones entre trabajadores, con conexiones de eco por pares de sockets: las
// ociosas no ocupan hilos, una conexión atascada no detiene a las demás, los trabajadores de más
// se retiran y destruir el reparto corta y cierra todo.
#include "servicio/reparto.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "comun/descriptor.hpp"

namespace zelvar {
namespace {

using namespace std::chrono_literals;

// Una puerta que los trabajadores esperan hasta que la prueba la abre.
class Compuerta {
public:
    void esperar() {
        std::unique_lock bloqueo(cerrojo_);
        ++esperando_;
        cambio_.notify_all();
        cambio_.wait(bloqueo, [&] { return abierta_; });
        --esperando_;
    }
    void abrir() {
        {
            const std::lock_guard bloqueo(cerrojo_);
            abierta_ = true;
        }
        cambio_.notify_all();
    }
    // Espera a que haya `n` hilos detenidos en la puerta (como mucho 10 s); devuelve si los hay.
    bool detenidos(int n) {
        std::unique_lock bloqueo(cerrojo_);
        return cambio_.wait_for(bloqueo, 10s, [&] { return esperando_ >= n; });
    }

private:
    std::mutex cerrojo_;
    std::condition_variable cambio_;
    bool abierta_ = false;
    int esperando_ = 0;
};

// Devuelve cada byte recibido. 'p' detiene al trabajador en la puerta antes de devolverlo; 'r'
// lo bloquea leyendo un byte más. Cuenta sus destrucciones.
class Eco final : public Atendible {
public:
    Eco(int fd, Compuerta& puerta, std::atomic<int>& destruidas) : fd_(fd), puerta_(puerta), destruidas_(destruidas) {}
    ~Eco() override { destruidas_.fetch_add(1); }
    int descriptor() const override { return fd_.get(); }
    bool atender() noexcept override {
        for (;;) {
            char c = 0;
            const ssize_t r = ::recv(fd_.get(), &c, 1, MSG_DONTWAIT);
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (r <= 0) return false;
            if (c == 'p') puerta_.esperar();
            if (c == 'r' && ::recv(fd_.get(), &c, 1, 0) != 1) return false;
            if (::send(fd_.get(), &c, 1, MSG_NOSIGNAL) != 1) return false;
        }
    }

private:
    const Descriptor fd_;
    Compuerta& puerta_;
    std::atomic<int>& destruidas_;
};

// Un byte de vuelta por `par`, esperando como mucho 10 s; nada si no llega o se cerró.
std::optional<char> respuesta(int par) {
    pollfd p{par, POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) return std::nullopt;
    char c = 0;
    if (::recv(par, &c, 1, 0) != 1) return std::nullopt;
    return c;
}

bool mandar(int par, char c) { return ::send(par, &c, 1, MSG_NOSIGNAL) == 1; }

// Espera (como mucho 10 s) a que `condicion` se cumpla; devuelve si se cumplió.
template <typename F>
bool llega_a(F condicion) {
    const auto fin = std::chrono::steady_clock::now() + 10s;
    while (!condicion()) {
        if (std::chrono::steady_clock::now() > fin) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class RepartoTest : public ::testing::Test {
protected:
    void TearDown() override { puerta.abrir(); }  // nadie se queda detenido si la prueba falla

    // Entrega `n` conexiones de eco y guarda el otro extremo de cada una en `pares`.
    void conectar(Reparto& r, int n) {
        for (int i = 0; i < n; ++i) {
            int fds[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            pares.emplace_back(fds[0]);
            r.entregar(std::make_unique<Eco>(fds[1], puerta, destruidas));
        }
    }

    Compuerta puerta;
    std::atomic<int> destruidas{0};
    std::vector<Descriptor> pares;
};

TEST_F(RepartoTest, LasOciosasNoOcupanHilosYTodasSeAtienden) {
    Reparto r;
    conectar(r, 300);
    EXPECT_EQ(r.abiertas(), 300u);
    // Dos vueltas: la segunda atiende conexiones que ya volvieron al epoll una vez.
    for (int vuelta = 0; vuelta < 2; ++vuelta) {
        for (std::size_t i = 0; i < pares.size(); ++i) {
            ASSERT_TRUE(mandar(pares[i].get(), 'a'));
            ASSERT_EQ(respuesta(pares[i].get()), 'a') << "vuelta " << vuelta << ", conexión " << i;
        }
    }
    // Atendidas de una en una bastan unos pocos: el que atiende, el que espera y alguno creado
    // mientras el que contestó aún no había vuelto al epoll; nunca uno por conexión.
    EXPECT_LE(r.trabajadores(), 8u);
    EXPECT_EQ(destruidas.load(), 0);
}

TEST_F(RepartoTest, LaQueSeAtascaNoDetieneALasDemas) {
    Reparto r;
    conectar(r, 4);
    // Dos conexiones atascadas: una en la puerta, otra esperando un byte que aún no llega.
    ASSERT_TRUE(mandar(pares[0].get(), 'p'));
    ASSERT_TRUE(puerta.detenidos(1));
    ASSERT_TRUE(mandar(pares[1].get(), 'r'));
    for (int i = 2; i < 4; ++i) {
        ASSERT_TRUE(mandar(pares[i].get(), 'x'));
        EXPECT_EQ(respuesta(pares[i].get()), 'x') << i;
    }
    puerta.abrir();
    EXPECT_EQ(respuesta(pares[0].get()), 'p');
    ASSERT_TRUE(mandar(pares[1].get(), 'z'));
    EXPECT_EQ(respuesta(pares[1].get()), 'z');
}

TEST_F(RepartoTest, ElParQueSeVaSueltaSuConexion) {
    Reparto r;
    conectar(r, 3);
    pares[1] = Descriptor();  // callada, sin petición
    ASSERT_TRUE(mandar(pares[2].get(), 'r'));
    pares[2] = Descriptor();  // a media petición
    EXPECT_TRUE(llega_a([&] { return r.abiertas() == 1 && destruidas.load() == 2; }))
        << r.abiertas() << " abiertas, " << destruidas.load() << " destruidas";
    ASSERT_TRUE(mandar(pares[0].get(), 'a'));
    EXPECT_EQ(respuesta(pares[0].get()), 'a');
}

TEST_F(RepartoTest, LosTrabajadoresDeMasSeRetiranYQuedaUno) {
    Reparto r(20ms);
    conectar(r, 5);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(mandar(pares[i].get(), 'p'));
    ASSERT_TRUE(puerta.detenidos(4));
    EXPECT_GE(r.trabajadores(), 5u);  // los cuatro detenidos y uno esperando
    puerta.abrir();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(respuesta(pares[i].get()), 'p') << i;
    EXPECT_TRUE(llega_a([&] { return r.trabajadores() == 1; })) << r.trabajadores();
    // El que queda sigue atendiendo, también a una conexión que no había hablado.
    ASSERT_TRUE(mandar(pares[4].get(), 'q'));
    EXPECT_EQ(respuesta(pares[4].get()), 'q');
}

TEST_F(RepartoTest, DestruirloCortaLaPeticionEnCursoYCierraTodas) {
    {
        Reparto r;
        conectar(r, 50);
        ASSERT_TRUE(mandar(pares[0].get(), 'r'));  // un trabajador bloqueado leyendo
        ASSERT_TRUE(mandar(pares[1].get(), 'a'));
        ASSERT_EQ(respuesta(pares[1].get()), 'a');
    }
    EXPECT_EQ(destruidas.load(), 50);
    for (std::size_t i = 0; i < pares.size(); ++i) {
        char c = 0;
        EXPECT_EQ(::recv(pares[i].get(), &c, 1, MSG_DONTWAIT), 0) << "conexión " << i << " sin cerrar";
    }
}

}  // namespace
}  // namespace zelvar
