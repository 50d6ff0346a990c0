// Lado del agente: crear o readjuntar el fichero de caché de su tabla, con su cerrojo.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "cliente/cache/cache_filas.hpp"
#include "cliente/cache/fichero_confiable.hpp"
#include "cliente/cache/mapeo_cache.hpp"
#include "cliente/cache/preparar_fichero.hpp"
#include "comun/descriptor.hpp"
#include "comun/formatear.hpp"

namespace zelvar {
namespace {

[[noreturn]] void fallar(const std::string& mensaje) { throw std::runtime_error(mensaje); }

[[noreturn]] void rechazar(const std::string& ruta, const interno::Rechazo& r) {
    fallar("se rechaza " + ruta + ": " + interno::texto_de(r));
}

// Tras una apertura de `ruta` fallida con `error`: si la ruta es un enlace, algo que no es un
// fichero regular o un fichero de otro usuario, lo dice así; si no, falla con `mensaje`.
[[noreturn]] void fallo_de_apertura(const std::string& ruta, int error, const std::string& mensaje) {
    if (const auto r = interno::rechazo_en_ruta(ruta, error, ::geteuid())) rechazar(ruta, *r);
    fallar(mensaje);
}

// El fichero abierto `fd` de `ruta` ha de ser un fichero regular de este usuario, con un solo
// nombre y que otros no puedan escribir; si no, falla sin tocarlo. Si lo es, le pone el modo
// 0660 (aunque la umask lo hubiera recortado) y deja su estado en `estado`.
void hacer_propio(int fd, const std::string& ruta, struct stat& estado) {
    if (::fstat(fd, &estado) != 0) fallar("fstat " + ruta);
    if (const auto r = interno::rechazo_de(estado, {::geteuid()})) rechazar(ruta, *r);
    if (estado.st_nlink != 1) {
        rechazar(ruta, {"tiene " + std::to_string(estado.st_nlink) + " nombres (enlaces duros)", estado.st_uid});
    }
    if ((estado.st_mode & 07777) != interno::MODO_CACHE && ::fchmod(fd, interno::MODO_CACHE) != 0) {
        fallar("no se puede poner el modo 0660 a " + ruta);
    }
}

// Abre (o crea) el fichero de cerrojo de `ruta` y toma su cerrojo exclusivo sin esperar.
Descriptor tomar_cerrojo(const std::string& ruta) {
    const std::string ruta_cerrojo = ruta + ".cerrojo";
    Descriptor fd(::open(ruta_cerrojo.c_str(), O_RDWR | O_CREAT | interno::SIN_ENLACES, interno::MODO_CACHE));
    if (!fd.valido()) {
        const int error = errno;
        fallo_de_apertura(ruta_cerrojo, error, "no se puede crear " + ruta_cerrojo);
    }
    struct stat estado {};
    hacer_propio(fd.get(), ruta_cerrojo, estado);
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

// Abre el fichero existente si es propio y mide exactamente `tam`; si es propio pero mide otra
// cosa, lo borra y lo crea con ese tamaño. Uno ajeno, un enlace o algo que no es un fichero
// regular se rechaza sin tocarlo.
FicheroDatos abrir_o_crear(const std::string& ruta, std::uint64_t tam) {
    Descriptor existente(::open(ruta.c_str(), O_RDWR | interno::SIN_ENLACES));
    if (existente.valido()) {
        struct stat estado {};
        hacer_propio(existente.get(), ruta, estado);
        if (static_cast<std::uint64_t>(estado.st_size) == tam) return {std::move(existente), true};
        existente.cerrar();
        // Si no se puede borrar, la creación exclusiva de abajo falla y lo dice.
        (void)::unlink(ruta.c_str());
    } else if (const int error = errno; error != ENOENT) {
        fallo_de_apertura(ruta, error, "no se puede crear " + ruta);
    }
    Descriptor nuevo(::open(ruta.c_str(), O_RDWR | O_CREAT | O_EXCL | interno::SIN_ENLACES, interno::MODO_CACHE));
    if (!nuevo.valido()) {
        const int error = errno;
        fallo_de_apertura(ruta, error, "no se puede crear " + ruta);
    }
    struct stat estado {};
    hacer_propio(nuevo.get(), ruta, estado);
    if (::ftruncate(nuevo.get(), static_cast<off_t>(tam)) != 0) fallar("ftruncate " + ruta);
    return {std::move(nuevo), false};
}

// El fichero de caché es disperso: sus páginas se reservan al escribirlas por primera vez. Si el
// sistema de ficheros se llena antes, esa escritura (del agente) o la primera lectura de un hueco
// (de un cliente, en tmpfs) recibe SIGBUS y el proceso muere. Por eso se exige al arrancar que el
// fichero entero quepa: lo que ya ocupa más lo disponible. Sin cifras del sistema de ficheros
// (f_blocks 0, como en un tmpfs sin límite) no se puede saber y no se exige nada.
void exigir_sitio(int fd, const std::string& ruta, std::uint64_t tam, const struct stat& estado) {
    struct statvfs sistema {};
    if (::fstatvfs(fd, &sistema) != 0 || sistema.f_blocks == 0) return;
    const std::uint64_t ocupado = static_cast<std::uint64_t>(estado.st_blocks) * 512;
    const std::uint64_t libre = static_cast<std::uint64_t>(sistema.f_bavail) * sistema.f_frsize;
    const std::uint64_t disponible = ocupado > UINT64_MAX - libre ? UINT64_MAX : ocupado + libre;
    if (disponible >= tam) return;
    fallar(formatear("no cabe la caché {}: el fichero mide {} B ({:.1f} GB) y su sistema de ficheros solo tiene {} B "
                     "({:.1f} GB) para él; pide menos filas (--filas) o da más sitio a la carpeta",
                     ruta, tam, static_cast<double>(tam) / 1e9, disponible, static_cast<double>(disponible) / 1e9));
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
    if (con_estado) exigir_sitio(datos.fd.get(), ruta, tam, estado);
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
