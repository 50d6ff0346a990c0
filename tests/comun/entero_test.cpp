#include "comun/entero.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comun/descriptor.hpp"
#include "apoyo/directorio_temporal.hpp"

namespace zelvar {
namespace {

struct Par {
    Descriptor a, b;
    Par() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        a = Descriptor(fds[0]);
        b = Descriptor(fds[1]);
    }
};

// Un bloque mayor que el búfer del socket llega en varios trozos y entero.
TEST(Entero, EnviaYRecibeEnVariosTrozos) {
    Par par;
    std::vector<char> enviado(4 << 20);
    for (std::size_t i = 0; i < enviado.size(); ++i) enviado[i] = static_cast<char>(i * 31 + 7);
    Movido e;
    std::thread emisor([&] { e = enviar_entero(par.a.get(), enviado.data(), enviado.size(), Interrupcion::acabar); });
    std::vector<char> recibido(enviado.size());
    const Movido r = recibir_entero(par.b.get(), recibido.data(), recibido.size(), Interrupcion::acabar);
    emisor.join();
    EXPECT_TRUE(e.entero);
    EXPECT_TRUE(r.entero);
    EXPECT_EQ(r.hecho, recibido.size());
    EXPECT_EQ(recibido, enviado);
}

// El cierre del otro lado a mitad: lo recibido, sin error; enviar a un par que se fue da EPIPE
// sin matar el proceso con SIGPIPE.
TEST(Entero, CierreDelOtroLado) {
    {
        Par par;
        ASSERT_TRUE(enviar_entero(par.a.get(), "abc", 3, Interrupcion::acabar).entero);
        par.a.cerrar();
        char area[8];
        const Movido r = recibir_entero(par.b.get(), area, sizeof area, Interrupcion::acabar);
        EXPECT_FALSE(r.entero);
        EXPECT_EQ(r.hecho, 3u);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(std::string(area, 3), "abc");
    }
    Par par;
    par.b.cerrar();
    const Movido e = enviar_entero(par.a.get(), "x", 1, Interrupcion::acabar);
    EXPECT_FALSE(e.entero);
    EXPECT_EQ(e.hecho, 0u);
    EXPECT_EQ(e.error, EPIPE);
}

// pread en trozos de `tope` desde una posición; un fichero que acaba antes da lo leído y error 0;
// escribir en un descriptor de solo lectura da su errno.
TEST(Entero, LeeYEscribeFicheros) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "f";
    const Descriptor w(::open(ruta.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(w.valido());
    std::string contenido(1000, '\0');
    for (std::size_t i = 0; i < contenido.size(); ++i) contenido[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(escribir_entero(w.get(), contenido.data(), contenido.size(), Interrupcion::acabar, 7).entero);

    const Descriptor r(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    struct Caso {
        std::uint64_t posicion;
        std::size_t n, tope, hecho;
        bool entero;
    };
    for (const Caso& c : {Caso{0, 1000, SIN_TOPE, 1000, true}, Caso{100, 900, 13, 900, true},
                          Caso{990, 20, 3, 10, false}, Caso{1000, 5, SIN_TOPE, 0, false}, Caso{5, 0, 1, 0, true}}) {
        std::string leido(c.n, '?');
        const Movido m = leer_entero_en(r.get(), leido.data(), c.n, c.posicion, c.tope);
        EXPECT_EQ(m.entero, c.entero) << c.posicion << " " << c.n;
        EXPECT_EQ(m.hecho, c.hecho) << c.posicion << " " << c.n;
        EXPECT_EQ(m.error, 0);
        EXPECT_EQ(leido.substr(0, m.hecho), contenido.substr(c.posicion, m.hecho));
    }
    const Movido e = escribir_entero(r.get(), "x", 1, Interrupcion::reintentar);
    EXPECT_FALSE(e.entero);
    EXPECT_EQ(e.error, EBADF);
}

std::atomic<int> senales{0};
void contar(int) { senales.fetch_add(1); }

// Una señal sin SA_RESTART interrumpe un recv bloqueado: con `reintentar` se sigue esperando
// hasta recibir el bloque; con `acabar`, el bucle acaba con EINTR.
TEST(Entero, Interrupcion) {
    struct sigaction accion {};
    accion.sa_handler = contar;  // sin SA_RESTART
    struct sigaction antes {};
    ASSERT_EQ(::sigaction(SIGUSR1, &accion, &antes), 0);
    for (const Interrupcion modo : {Interrupcion::reintentar, Interrupcion::acabar}) {
        Par par;
        senales = 0;
        std::atomic<bool> listo{false};
        Movido m;
        char area[4];
        std::thread lector([&] {
            m = recibir_entero(par.b.get(), area, sizeof area, modo);
            listo = true;
        });
        // Se insiste hasta que una señal caiga con el lector ya bloqueado en recv.
        while (!listo && senales < 50) {
            ::pthread_kill(lector.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!listo) ASSERT_TRUE(enviar_entero(par.a.get(), "wxyz", 4, Interrupcion::acabar).entero);
        lector.join();
        if (modo == Interrupcion::reintentar) {
            EXPECT_TRUE(m.entero);
            EXPECT_EQ(std::string(area, 4), "wxyz");
        } else {
            EXPECT_FALSE(m.entero);
            EXPECT_EQ(m.error, EINTR);
        }
    }
    ASSERT_EQ(::sigaction(SIGUSR1, &antes, nullptr), 0);
}

}  // namespace
}  // namespace zelvar
