// La caché entre procesos: un escritor y varios lectores con sus propios mapeos, y el cerrojo
// del agente frente a otro proceso. Sin hilos: todo se hace con fork.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "cliente/cache/cache_filas.hpp"
#include "apoyo/directorio_cache.hpp"
#include "cliente/cache/filas_de_prueba.hpp"
#include "cliente/cache/lector_de_prueba.hpp"

namespace zelvar {
namespace {

using Reloj = std::chrono::steady_clock;

constexpr std::uint32_t ANCHO = 128;
constexpr std::uint32_t FILAS_DISTINTAS = 48;  // 1,5 veces las 32 ranuras: desalojo continuo y
// pocas filas por conjunto, para que una ranura vuelva a menudo a la misma fila con otra versión
constexpr int LECTORES = 3;

struct CuentasLector {
    std::uint64_t aciertos, interrumpidas, ausentes, rotas, ajenas;
};

// Memoria compartida entre el proceso de la prueba y sus hijos.
struct Compartido {
    std::atomic<std::uint32_t> parar;
    CuentasLector lectores[LECTORES];
    char mensaje[256];
};

Compartido* compartir() {
    void* p = ::mmap(nullptr, sizeof(Compartido), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap");
    return new (p) Compartido{};
}

void escribir_sin_parar(std::uint64_t huella, Compartido& compartido) {
    CacheFilas c = crear_cache(huella, ANCHO, 32);
    std::uint8_t fila[ANCHO];
    for (std::uint32_t version = 1; compartido.parar.load(std::memory_order_relaxed) == 0; ++version) {
        for (std::uint32_t i = 0; i < FILAS_DISTINTAS; ++i) {
            const std::uint32_t id = (i * 37 + version) % FILAS_DISTINTAS;
            prueba::rellenar_fila(id, version, ANCHO, fila);
            insertar_fila(c, id, fila);
        }
    }
}

// Lee filas al azar con su propio mapeo durante 2,5 s como mínimo y hasta haber visto aciertos y
// lecturas interrumpidas (con un tope de 15 s). Cada acierto se revisa entero.
void leer_sin_parar(const std::string& ruta, std::uint64_t huella, std::uint32_t semilla, CuentasLector& cuentas) {
    CacheFilas c;
    if (abrir_cache_existente(ruta, huella, c) != Apertura::valida) ::_exit(3);
    std::uint32_t x = semilla;
    const auto inicio = Reloj::now();
    for (std::uint64_t vuelta = 0;; ++vuelta) {
        if (vuelta % 4096 == 0) {
            const auto pasado = Reloj::now() - inicio;
            const bool visto = cuentas.aciertos > 0 && cuentas.interrumpidas > 0;
            if ((visto && pasado > std::chrono::milliseconds(2500)) || pasado > std::chrono::seconds(15)) return;
        }
        prueba::paso_de_lector(c, x, FILAS_DISTINTAS, vuelta % 16 == 0, cuentas);
    }
}

int esperar(pid_t pid) {
    int estado = 0;
    if (::waitpid(pid, &estado, 0) != pid) return -1;
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
}

TEST(ProcesosCache, LectoresDeOtrosProcesosNuncaVenFilasRotasNiAjenas) {
    prueba::DirectorioCache dir;
    Compartido& compartido = *compartir();
    const std::uint64_t huella = 60;
    (void)crear_cache(huella, ANCHO, 32);  // el fichero existe antes de que los lectores lo abran

    const pid_t pid_escritor = ::fork();
    ASSERT_GE(pid_escritor, 0);
    if (pid_escritor == 0) {
        escribir_sin_parar(huella, compartido);
        ::_exit(0);
    }
    pid_t pid_lectores[LECTORES];
    for (int i = 0; i < LECTORES; ++i) {
        pid_lectores[i] = ::fork();
        ASSERT_GE(pid_lectores[i], 0);
        if (pid_lectores[i] == 0) {
            leer_sin_parar(ruta_cache(huella), huella, 2463534242u + static_cast<std::uint32_t>(i),
                           compartido.lectores[i]);
            ::_exit(0);
        }
    }
    for (int i = 0; i < LECTORES; ++i) EXPECT_EQ(esperar(pid_lectores[i]), 0) << "lector " << i;
    compartido.parar = 1;
    EXPECT_EQ(esperar(pid_escritor), 0);

    CuentasLector total{};
    for (const CuentasLector& k : compartido.lectores) {
        EXPECT_GT(k.aciertos, 0u);
        EXPECT_GT(k.interrumpidas, 0u);
        total.aciertos += k.aciertos;
        total.interrumpidas += k.interrumpidas;
        total.ausentes += k.ausentes;
        total.rotas += k.rotas;
        total.ajenas += k.ajenas;
    }
    EXPECT_EQ(total.rotas, 0u);
    EXPECT_EQ(total.ajenas, 0u);
    std::printf("aciertos %llu, interrumpidas %llu, ausentes %llu\n", static_cast<unsigned long long>(total.aciertos),
                static_cast<unsigned long long>(total.interrumpidas), static_cast<unsigned long long>(total.ausentes));
    EXPECT_EQ(::munmap(&compartido, sizeof(Compartido)), 0);
}

TEST(ProcesosCache, CerrojoDeOtroProcesoHastaQueMuere) {
    prueba::DirectorioCache dir;
    const std::uint64_t huella = 61;
    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    const pid_t agente = ::fork();
    ASSERT_GE(agente, 0);
    if (agente == 0) {
        CacheFilas c = crear_cache(huella, 32, 16);
        const std::uint8_t fila[32] = {7};
        insertar_fila(c, 4, fila);
        if (::write(tubo[1], "x", 1) != 1) ::_exit(3);
        (void)::pause();  // hasta que la prueba lo mate; pause solo vuelve con una señal
        ::_exit(0);
    }
    EXPECT_EQ(::close(tubo[1]), 0);
    char aviso = 0;
    ASSERT_EQ(::read(tubo[0], &aviso, 1), 1);
    EXPECT_EQ(::close(tubo[0]), 0);

    const std::string p = ruta_cache(huella);
    const auto inodo = inodo_de(p);
    try {
        (void)crear_cache(huella, 32, 1000);  // otra capacidad: sin el cerrojo se borraría el fichero
        ADD_FAILURE() << "no falló";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "otro agente usa ya la caché de esta tabla en esta máquina (" + p + ")");
    }
    EXPECT_EQ(inodo_de(p), inodo);

    // Al morir el agente, el núcleo suelta su cerrojo y el fichero se readjunta con su fila.
    ASSERT_EQ(::kill(agente, SIGKILL), 0);
    EXPECT_EQ(esperar(agente), 128 + SIGKILL);
    CacheFilas c = crear_cache(huella, 32, 16);
    EXPECT_TRUE(c.reutilizada);
    std::uint8_t leida[32];
    EXPECT_TRUE(buscar_fila(c, 4, leida));
    EXPECT_EQ(leida[0], 7);
}

}  // namespace
}  // namespace zelvar
