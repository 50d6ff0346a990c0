// Fuzzing del cargador de tablas: los bytes de la entrada son el fichero entero. Una tabla
// aceptada cumple sus invariantes (trozos 0..n-1, filas, cada fila dentro del fichero); una
// rechazada sale con una excepción de la biblioteca estándar, nunca con otra cosa.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "comun/descriptor.hpp"
#include "comun/entero.hpp"
#include "apoyo/directorio_temporal.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

[[noreturn]] void romper(const char* que) {
    std::fprintf(stderr, "fuzz_tabla: %s\n", que);
    std::abort();
}

const std::string& ruta_fichero() {
    static const DirectorioTemporal dir;
    static const std::string ruta = dir / "t.safetensors";
    return ruta;
}

void escribir_fichero(const std::uint8_t* datos, std::size_t tam) {
    const Descriptor fd(::open(ruta_fichero().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valido()) romper("no se puede escribir el fichero temporal");
    if (!escribir_entero(fd.get(), datos, tam, Interrupcion::acabar).entero) romper("escritura del fichero temporal");
}

void comprobar(const Tabla& t, std::uint64_t tam_fichero) {
    const std::size_t n = t.trozos.size();
    if (n == 0) romper("tabla sin trozos");
    if (t.ancho < 1 || t.ancho > 1'048'576) romper("ancho fuera de límites");
    if (t.inicio_datos != t.cabecera.size() + 8) romper("inicio de datos");
    if (t.filas_por_trozo == 0 || t.filas_por_trozo != static_cast<std::uint64_t>(t.trozos[0].filas)) {
        romper("filas por trozo");
    }
    for (std::size_t k = 0; k < n; ++k) {
        const Trozo& z = t.trozos[k];
        if (z.indice != static_cast<std::int32_t>(k)) romper("índices de trozo");
        if (z.filas <= 0 || static_cast<std::uint64_t>(z.filas) > t.filas_por_trozo) romper("filas de un trozo");
        if (k + 1 < n && static_cast<std::uint64_t>(z.filas) != t.filas_por_trozo) romper("trozo intermedio");
        const std::uint64_t bytes = static_cast<std::uint64_t>(z.filas) * t.ancho;  // cabe: lo comprobó la carga
        if (z.desplazamiento < t.inicio_datos || z.desplazamiento > tam_fichero ||
            bytes > tam_fichero - z.desplazamiento) {
            romper("trozo fuera del fichero");
        }
    }
    if (t.filas != t.filas_por_trozo * (n - 1) + static_cast<std::uint64_t>(t.trozos.back().filas)) romper("filas");
    // La primera y la última fila de la tabla caen dentro del fichero.
    for (const std::uint64_t fila : {std::uint64_t{0}, t.filas - 1}) {
        const auto d = desplazamiento_de_fila(t, fila);
        if (!d || *d < t.inicio_datos || *d > tam_fichero || t.ancho > tam_fichero - *d) romper("fila fuera del fichero");
    }
}

}  // namespace
}  // namespace zelvar

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    using namespace zelvar;
    escribir_fichero(datos, tam);
    Tabla t;
    try {
        t = leer_tabla(ruta_fichero());
    } catch (const std::exception& e) {
        if (std::string(e.what()).empty()) romper("error sin mensaje");
        return 0;
    }
    comprobar(t, tam);
    return 0;
}
