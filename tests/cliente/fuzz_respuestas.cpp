// Fuzzing del tratamiento de respuestas del cliente: un par falso cuyo flujo de bytes (el
// resto de la entrada) contesta al INFO inicial y a unas cuantas peticiones de filas de
// obtener_filas. Lo que entrega el cliente se compara con lo que el flujo permite: una llamada
// que devuelve 0 lleva en cada posición la fila que mandó el par para ese id, o ceros (fuera de
// la tabla, o en funcionamiento degradado); nunca otra fila ni bytes de otra respuesta.
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cliente/intercambio.hpp"
#include "cliente/obtener_filas.hpp"
#include "apoyo/directorio_cache.hpp"

namespace zelvar {
namespace {

constexpr std::uint32_t ANCHO_MAXIMO = 1048576;
constexpr std::uint64_t FILAS_MAXIMAS = 4294967296ull;
constexpr int MAX_LLAMADAS = 3;
constexpr std::size_t MAX_IDS = 8;

[[noreturn]] void romper(const char* que, int llamada) {
    std::fprintf(stderr, "fuzz_respuestas: %s (llamada %d)\n", que, llamada);
    std::abort();
}

// Lo común a todas las entradas: un directorio de caché vacío (ninguna caché que adjuntar) y
// un flujo de avisos que no se mira.
struct Entorno {
    const prueba::DirectorioCache dir{std::filesystem::temp_directory_path()};
    std::FILE* avisos = std::fopen("/dev/null", "w");
    ~Entorno() {
        if (avisos) std::fclose(avisos);
    }
};

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

// El flujo del par tal como lo debe leer el cliente.
struct Flujo {
    const std::uint8_t* p;
    std::size_t queda;
    const std::uint8_t* tomar(std::size_t n) {
        if (queda < n) return nullptr;
        const std::uint8_t* r = p;
        p += n;
        queda -= n;
        return r;
    }
};

bool cabecera_de_zelvar(const std::uint8_t* c) { return le32(c) == 0x31454C50 && le16(c + 4) == 1; }

// Qué debe dar una petición de `n` filas de `ancho` bytes: las filas (puntero al flujo), o nada.
// `conectado` queda falso si el cliente debe haber cerrado el socket.
const std::uint8_t* respuesta_esperada(Flujo& f, std::size_t n, std::uint32_t ancho, bool& conectado) {
    const std::uint8_t* c = f.tomar(16);
    conectado = false;
    if (c == nullptr || !cabecera_de_zelvar(c)) return nullptr;
    const std::uint32_t estado = le32(c + 12);
    if (estado == 6) {
        conectado = true;
        return nullptr;
    }
    if (estado != 0 || le32(c + 8) != n) return nullptr;
    const std::uint8_t* filas = f.tomar(n * ancho);
    conectado = filas != nullptr;
    return filas;
}

// Tabla ya aceptada antes (una reconexión): la de las semillas.
constexpr std::uint64_t HUELLA_CONOCIDA = 0x1234;
constexpr std::uint32_t ANCHO_CONOCIDO = 4;

// INFO esperado del flujo; nada si el cliente debe rechazarlo. Con `reconexion`, solo vale la
// tabla ya aceptada (misma huella y mismo ancho).
bool info_esperada(Flujo& f, InfoTabla& info, bool reconexion) {
    const std::uint8_t* c = f.tomar(16);
    if (c == nullptr || !cabecera_de_zelvar(c) || le32(c + 12) != 0) return false;
    const std::uint8_t* b = f.tomar(24);
    if (b == nullptr) return false;
    info = InfoTabla{le64(b), le32(b + 8), le16(b + 12), le16(b + 14), le64(b + 16)};
    if (reconexion && (info.huella != HUELLA_CONOCIDA || info.ancho != ANCHO_CONOCIDO)) return false;
    return info.ancho >= 1 && info.ancho <= ANCHO_MAXIMO && info.filas <= FILAS_MAXIMAS;
}

struct Llamada {
    std::vector<std::int64_t> ids;
};

// Una llamada a obtener_filas y su comprobación contra el flujo.
void llamar(Cliente& c, const Llamada& ll, int numero, Flujo& f, const InfoTabla& info, bool& conectado) {
    const std::size_t ancho = c.info.ancho;
    std::vector<std::int64_t> pedidas;
    for (const std::int64_t id : ll.ids) {
        if (id >= 0 && static_cast<std::uint64_t>(id) < info.filas) pedidas.push_back(id);
    }
    std::sort(pedidas.begin(), pedidas.end());
    pedidas.erase(std::unique(pedidas.begin(), pedidas.end()), pedidas.end());
    const std::uint8_t* filas = nullptr;
    if (!pedidas.empty() && conectado) filas = respuesta_esperada(f, pedidas.size(), info.ancho, conectado);
    const bool entrega = pedidas.empty() || filas != nullptr;

    std::vector<std::uint8_t> destino(ll.ids.size() * ancho, 0xA5);
    std::string error;
    const int r = obtener_filas(c, ll.ids.data(), ll.ids.size(), 0, INT64_MAX, destino.data(), error);
    if (r != (entrega || c.degradar ? 0 : -1)) romper("resultado distinto del esperado", numero);
    if (c.fd.valido() != conectado) romper("estado del socket distinto del esperado", numero);
    for (std::size_t i = 0; i < ll.ids.size(); ++i) {
        const std::uint8_t* hueco = destino.data() + i * ancho;
        const auto it = std::lower_bound(pedidas.begin(), pedidas.end(), ll.ids[i]);
        const bool en_tabla = it != pedidas.end() && *it == ll.ids[i];
        if (en_tabla && entrega) {
            const std::uint8_t* buena = filas + static_cast<std::size_t>(it - pedidas.begin()) * ancho;
            if (std::memcmp(hueco, buena, ancho) != 0) romper("fila equivocada con estado 0", numero);
        } else if (std::any_of(hueco, hueco + ancho, [](std::uint8_t b) { return b != 0; })) {
            romper("bytes donde debía haber ceros", numero);
        }
    }
}

}  // namespace
}  // namespace zelvar

// Entrada: un byte de opciones (bit 0: degradar; bits 1-2: número de llamadas; bit 3: el INFO es
// el de una reconexión, con una tabla ya aceptada), por cada llamada
// un byte con su número de ids y un byte por id (con signo), y el flujo del par.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    using namespace zelvar;
    static Entorno entorno;
    if (tam < 1 || tam > 65536) return 0;  // más no cabe de una vez en el búfer del socket
    Flujo entrada{datos, tam};
    const std::uint8_t opciones = *entrada.tomar(1);
    std::vector<Llamada> llamadas(static_cast<std::size_t>(opciones >> 1 & 3) % MAX_LLAMADAS + 1);
    for (Llamada& ll : llamadas) {
        const std::uint8_t* n = entrada.tomar(1);
        if (n == nullptr) return 0;
        const std::uint8_t* ids = entrada.tomar(*n % (MAX_IDS + 1));
        if (ids == nullptr) return 0;
        for (std::size_t i = 0; i < *n % (MAX_IDS + 1); ++i) ll.ids.push_back(static_cast<std::int8_t>(ids[i]));
    }

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) romper("socketpair", 0);
    const Descriptor par(fds[1]);
    // El flujo entero cabe en el búfer del socket: se escribe de una vez y se cierra la escritura.
    const auto enviado = ::send(par.get(), entrada.p, entrada.queda, MSG_NOSIGNAL);
    if (enviado != static_cast<ssize_t>(entrada.queda)) romper("el flujo no cabe en el socket", 0);
    (void)::shutdown(par.get(), SHUT_WR);

    const std::unique_ptr<Cliente> c = nuevo_cliente();
    c->host = "unix:/fuzz";
    c->fd = Descriptor(fds[0]);
    c->degradar = (opciones & 1) != 0;
    c->reloj = [] { return segundos(1000); };
    c->avisos = entorno.avisos;
    const bool reconexion = (opciones & 8) != 0;
    if (reconexion) {
        c->huella_conocida = HUELLA_CONOCIDA;
        c->ancho_conocido = ANCHO_CONOCIDO;
    }
    InfoTabla info{};
    bool conectado = info_esperada(entrada, info, reconexion);
    if (pedir_info(*c) != conectado) romper("INFO aceptado o rechazado sin motivo", 0);
    // Sin INFO aceptado no hay Cliente: crear_cliente no lo habría devuelto.
    if (!conectado) return 0;
    if (!(c->info == info)) romper("INFO guardado distinto del recibido", 0);
    for (std::size_t k = 0; k < llamadas.size(); ++k) {
        llamar(*c, llamadas[k], static_cast<int>(k + 1), entrada, info, conectado);
    }
    return 0;
}
