// Lado del agente: crear o readjuntar el fichero de caché de su tabla, con su cerrojo.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "cliente/cache/cache_filas.hpp"
#include "cliente/cache/mapeo_cache.hpp"
#include "cliente/cache/preparar_fichero.hpp"
#include "comun/descriptor.hpp"

namespace zelvar {
namespace {

[[noreturn]] void fallar(const std::string& mensaje) { throw std::runtime_error(mensaje); }

// Abre (o crea) el fichero de cerrojo de `ruta` y toma su cerrojo exclusivo sin esperar.
Descriptor tomar_cerrojo(const std::string& ruta) {
    const std::string ruta_cerrojo = ruta + ".cerrojo";
    Descriptor fd(::open(ruta_cerrojo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660));
    if (!fd.valido()) fallar("no se puede crear " + ruta_cerrojo);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        fd.cerrar();
        if (error == EWOULDBLOCK) fallar("otro agente usa ya la caché de esta tabla en esta máquina (" + ruta + ")");
        fallar("flock " + ruta_cerrojo);
    }
    return fd;
}

// El fichero de datos abierto; `candidato` si ya existía con el tamaño pedido.
struct FicheroDatos {
    Descriptor fd;
    bool candidato = false;
};

// Abre el fichero existente si mide exactamente `tam`; si no, lo borra y lo crea con ese tamaño.
FicheroDatos abrir_o_crear(const std::string& ruta, std::uint64_t tam) {
    Descriptor existente(::open(ruta.c_str(), O_RDWR | O_CLOEXEC));
    if (existente.valido()) {
        struct stat estado {};
        if (::fstat(existente.get(), &estado) == 0 && static_cast<std::uint64_t>(estado.st_size) == tam) {
            return {std::move(existente), true};
        }
        existente.cerrar();
        // Si no se puede borrar, la creación exclusiva de abajo falla y lo dice.
        (void)::unlink(ruta.c_str());
    }
    Descriptor nuevo(::open(ruta.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660));
    if (!nuevo.valido()) fallar("no se puede crear " + ruta);
    if (::ftruncate(nuevo.get(), static_cast<off_t>(tam)) != 0) fallar("ftruncate " + ruta);
    return {std::move(nuevo), false};
}

// Verdadero si el fichero abierto ya tiene la cabecera de esta tabla y geometría. Se lee con pread
// antes de mapear: de eso depende si conviene adelantar las páginas del mapeo.
bool reutilizable(int fd, std::uint64_t huella, std::uint64_t num_conjuntos, std::uint32_t ancho) {
    CabeceraCache cabecera{};
    if (::pread(fd, &cabecera, sizeof(cabecera), 0) != static_cast<ssize_t>(sizeof(cabecera))) return false;
    return interno::cabecera_propia(cabecera, huella, num_conjuntos, ancho);
}

}  // namespace

CacheFilas crear_cache(std::uint64_t huella, std::uint32_t ancho, std::uint64_t capacidad) {
    if (ancho > ANCHO_MAXIMO_CACHE) fallar("filas demasiado anchas para la caché");
    if (capacidad > CAPACIDAD_MAXIMA_CACHE) fallar("caché demasiado grande");
    const std::uint64_t num_conjuntos = conjuntos_para(capacidad);
    const std::uint64_t tam = tam_fichero_cache(num_conjuntos);
    const std::string ruta = ruta_cache(huella);

    Descriptor cerrojo = tomar_cerrojo(ruta);
    FicheroDatos datos = abrir_o_crear(ruta, tam);
    const bool reutilizada = datos.candidato && reutilizable(datos.fd.get(), huella, num_conjuntos, ancho);
    struct stat estado {};
    const bool con_estado = ::fstat(datos.fd.get(), &estado) == 0;
    // Solo se adelantan las páginas de un fichero lleno que se readjunta, nunca las de uno que se
    // va a vaciar.
    const bool adelantar = reutilizada && con_estado && interno::casi_todo_respaldado(estado);
    interno::Mapeo mapeo = interno::mapear_fichero(datos.fd.get(), tam, adelantar);
    if (!mapeo.valido()) fallar("mmap de la caché");

    auto* cabecera = static_cast<CabeceraCache*>(mapeo.direccion());
    auto* conjuntos =
        reinterpret_cast<Conjunto*>(static_cast<std::uint8_t*>(mapeo.direccion()) + sizeof(CabeceraCache));
    if (reutilizada) {
        interno::reparar_impares(datos.fd.get(), *cabecera, conjuntos, num_conjuntos);
    } else {
        interno::inicializar(datos.fd.get(), !datos.candidato, *cabecera, conjuntos, num_conjuntos, huella, ancho);
    }

    CacheFilas c;
    c.longitud = mapeo.longitud();
    c.mapa = mapeo.soltar();
    c.encabezado = cabecera;
    c.conjuntos = conjuntos;
    c.reutilizada = reutilizada;
    c.num_conjuntos = num_conjuntos;
    c.huella = huella;
    c.ancho = ancho;
    c.inodo = con_estado ? static_cast<std::uint64_t>(estado.st_ino) : 0;
    c.cerrojo = cerrojo.soltar();
    return c;
}

}  // namespace zelvar
