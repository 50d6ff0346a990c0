// Una petición de tamaño parecido a la anterior no reserva memoria: los arreglos del Cliente
// conservan su capacidad. Este ejecutable cuenta las reservas de todo el proceso.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>

#include "apoyo/directorio_cache.hpp"
#include "ayuda_cliente.hpp"
#include "cliente/adjunto_cache.hpp"
#include "cliente/obtener_filas.hpp"
#include "par_falso.hpp"

namespace {
std::atomic<long> reservas{0};
}

// g++ no ve que el operator new de aquí reserva con malloc y avisa sin razón al liberar con free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
    ++reservas;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zelvar {
namespace {

TEST(SinAsignaciones, LaSegundaPeticionDeAciertosNoReserva) {
    const prueba::DirectorioCache dir{std::filesystem::temp_directory_path()};
    constexpr std::uint32_t ancho = 32;
    CacheFilas agente = crear_cache(0x51, ancho, 1 << 16);
    std::vector<std::uint8_t> fila(ancho, 7);
    for (std::uint32_t id = 0; id < 20000; ++id) insertar_fila(agente, id, fila.data());
    auto c = nuevo_cliente();
    c->info = InfoTabla{20000, ancho, 0, 0, 0x51};
    adjuntar_cache(*c);
    ASSERT_TRUE(c->cache.adjunta());

    std::mt19937 azar(3);
    std::vector<std::int64_t> ids(4096);
    for (auto& x : ids) x = static_cast<std::int64_t>(azar() % 20000);
    std::vector<std::uint8_t> destino(ids.size() * ancho);
    std::string error;
    error.reserve(256);
    ASSERT_EQ(obtener_filas(*c, ids.data(), ids.size(), 0, 1 << 20, destino.data(), error), 0);
    for (auto& x : ids) x = static_cast<std::int64_t>(azar() % 20000);
    const long antes = reservas.load();
    ASSERT_EQ(obtener_filas(*c, ids.data(), ids.size(), 0, 1 << 20, destino.data(), error), 0);
    EXPECT_EQ(reservas.load() - antes, 0);
    EXPECT_EQ(destino, std::vector<std::uint8_t>(ids.size() * ancho, 7));
}

}  // namespace
}  // namespace zelvar
