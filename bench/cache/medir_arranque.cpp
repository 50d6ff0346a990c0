// Mide lo que cuesta poner en marcha la caché de la capacidad por defecto (16.777.216 filas, 3 GB):
// crearla nueva, readjuntarla vacía y llena, abrirla desde un cliente y reinicializarla con una
// cabecera mala; y cuánta memoria compartida queda comprometida tras cada paso (st_blocks).
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "directorio_bench.hpp"

namespace zelvar {
namespace {

constexpr std::uint64_t HUELLA = 0xA11A;
constexpr std::uint32_t ANCHO = 128;
constexpr std::uint64_t CAPACIDAD = 16777216;

double mib_comprometidos() {
    struct stat e {};
    if (::stat(ruta_cache(HUELLA).c_str(), &e) != 0) return -1;
    return static_cast<double>(e.st_blocks) * 512 / (1 << 20);
}

double segundos(const std::function<void()>& paso) {
    const auto inicio = std::chrono::steady_clock::now();
    paso();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

void informar(const char* paso, double s, const char* nota = "") {
    std::printf("%-44s %8.3f s  %9.1f MiB comprometidos %s\n", paso, s, mib_comprometidos(), nota);
}

void medir() {
    bench::DirectorioBench dir;
    CacheFilas c;
    CacheFilas cliente;
    Apertura r = Apertura::sin_fichero;
    double s = segundos([&] { c = crear_cache(HUELLA, ANCHO, CAPACIDAD); });
    informar("crear_cache nueva", s, c.reutilizada ? "(¡reutilizada!)" : "");
    soltar_cache(c);
    s = segundos([&] { c = crear_cache(HUELLA, ANCHO, CAPACIDAD); });
    informar("crear_cache readjunte vacía", s, c.reutilizada ? "" : "(¡no reutilizada!)");
    s = segundos([&] { r = abrir_cache_existente(ruta_cache(HUELLA), HUELLA, cliente); });
    informar("abrir_cache_existente vacía", s, r == Apertura::valida ? "" : "(¡no válida!)");
    soltar_cache(cliente);

    std::vector<std::uint8_t> fila(ANCHO, 5);
    s = segundos([&] {
        for (std::uint32_t id = 0; id < CAPACIDAD; ++id) insertar_fila(c, id, fila.data());
    });
    informar("llenado con insertar_fila (16 Mi filas)", s);
    // Una escritura cortada como la deja un agente que muere a medias: impar y nombrada en la cabecera.
    c.conjuntos[12345].ranuras[3].secuencia |= 1;
    c.encabezado->reservado = 12345 * VIAS + 3 + 1;
    soltar_cache(c);

    s = segundos([&] { c = crear_cache(HUELLA, ANCHO, CAPACIDAD); });
    const bool reparada = c.conjuntos[12345].ranuras[3].secuencia % 2 == 0;
    informar("crear_cache readjunte llena", s, c.reutilizada && reparada ? "" : "(¡mal!)");
    for (int vez = 0; vez < 3; ++vez) {
        s = segundos([&] { soltar_cache(c); });
        informar("soltar_cache del agente (llena)", s);
        s = segundos([&] { c = crear_cache(HUELLA, ANCHO, CAPACIDAD); });
        informar("crear_cache readjunte llena, otra vez", s, c.reutilizada ? "" : "(¡mal!)");
    }
    // Con una marca que no nombra ninguna ranura se recorren todas (solo con un fichero estropeado).
    c.conjuntos[777].ranuras[5].secuencia |= 1;
    c.encabezado->reservado = UINT64_MAX;
    soltar_cache(c);
    s = segundos([&] { c = crear_cache(HUELLA, ANCHO, CAPACIDAD); });
    const bool recorrida = c.conjuntos[777].ranuras[5].secuencia % 2 == 0;
    informar("crear_cache readjunte llena, recorrido entero", s, c.reutilizada && recorrida ? "" : "(¡mal!)");
    s = segundos([&] { r = abrir_cache_existente(ruta_cache(HUELLA), HUELLA, cliente); });
    informar("abrir_cache_existente llena", s, r == Apertura::valida ? "" : "(¡no válida!)");
    s = segundos([&] { soltar_cache(cliente); });
    informar("soltar_cache del cliente (llena)", s);

    c.encabezado->magia[0] = 'X';
    soltar_cache(c);
    s = segundos([&] { c = crear_cache(HUELLA, ANCHO, CAPACIDAD); });
    informar("crear_cache con cabecera mala (llena)", s, c.reutilizada ? "(¡reutilizada!)" : "");
}

}  // namespace
}  // namespace zelvar

int main() {
    zelvar::medir();
    return 0;
}
