// Fuzzing del manejador de una conexión local: los bytes de la entrada (tras el primero) son lo
// que un proceso local escribe por el socket; el manejador atiende en su hilo contra una tabla
// pequeña en disco, sin servidor. Todo lo que contesta se compara con lo que debe contestar:
// cada cabecera y cada fila, y que calle cuando la conexión debe acabar.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/directorio_cache.hpp"
#include "comun/descriptor.hpp"
#include "comun/entero.hpp"
#include "servicio/conexion_local.hpp"
#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

constexpr std::uint64_t FILAS = 300;
constexpr std::uint32_t ANCHO = 8;
constexpr std::uint64_t SEMILLA = 11;
constexpr std::uint64_t CAPACIDAD_CACHE = 64;

[[noreturn]] void romper(const char* que, std::size_t donde) {
    std::fprintf(stderr, "fuzz_conexion_local: %s (byte %zu de la salida)\n", que, donde);
    std::abort();
}

// El agente de la prueba: tabla en disco (3 trozos), sin servidor; la caché se rehace vacía en
// cada entrada para que cada una dependa solo de sus bytes.
struct Entorno {
    const prueba::DirectorioCache dir{std::filesystem::temp_directory_path()};
    Agente agente;
    Entorno() {
        const std::string ruta = dir / "t.safetensors";
        escribir_tabla(ruta, OpcionesTabla{FILAS, ANCHO, 128, SEMILLA, "ple"});
        const Tabla t = leer_tabla(ruta);
        agente.info = InfoTabla{t.filas, t.ancho, t.escala, 0, huella_de(t.cabecera)};
        agente.disco.hilos = 1;
        agente.disco.abrir(ruta, agente.info.huella);
    }
    // Caché nueva y vacía; con `patron` distinto de 0 lleva ya algunas filas (las buenas).
    void cache_nueva(std::uint8_t patron) {
        soltar_cache(agente.cache);
        (void)::unlink(ruta_cache(agente.info.huella).c_str());
        agente.cache = crear_cache(agente.info.huella, ANCHO, CAPACIDAD_CACHE);
        if (patron == 0) return;
        const std::uint64_t paso = patron % 7 + 1;
        std::uint8_t fila[ANCHO];
        for (std::uint64_t id = patron % paso; id < FILAS; id += paso) {
            fila_reproducible(SEMILLA, id, fila, ANCHO);
            insertar_fila(agente.cache, static_cast<std::uint32_t>(id), fila);
        }
    }
};

Entorno& entorno() {
    static Entorno e;
    return e;
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Recorre la petición y la contestación a la vez, como debe atenderlas el agente.
class Comprobacion {
public:
    Comprobacion(const std::uint8_t* entrada, std::size_t tam, const std::vector<std::uint8_t>& salida)
        : in_(entrada), tam_in_(tam), out_(salida) {}

    void recorrer() {
        while (tam_in_ - p_ >= 16) {
            const std::uint8_t* c = in_ + p_;
            p_ += 16;
            const std::uint16_t operacion = le16(c + 6);
            const std::uint32_t cuenta = le32(c + 8);
            if (le32(c) != 0x31454C50) return final_con_estado(operacion, 1);
            if (le16(c + 4) != 1) return final_con_estado(operacion, 2);
            if (operacion != 1 && operacion != 2) return final_con_estado(operacion, 3);
            if (operacion == 1) {
                esperar_cabecera(operacion, 0, 0);
                esperar_info();
                continue;
            }
            if (cuenta > 4194304) return final_con_estado(operacion, 4);
            if ((tam_in_ - p_) / 4 < cuenta) break;  // ids incompletos: cierra sin contestar
            const std::uint8_t* ids = in_ + p_;
            p_ += std::size_t{cuenta} * 4;
            bool fuera = false;
            for (std::uint32_t i = 0; i < cuenta; ++i) fuera = fuera || le32(ids + 4 * i) >= FILAS;
            if (fuera) return final_con_estado(operacion, 5);
            esperar_cabecera(operacion, cuenta, 0);
            for (std::uint32_t i = 0; i < cuenta; ++i) esperar_fila(le32(ids + 4 * i));
        }
        if (q_ != out_.size()) romper("bytes de más tras el final de la conversación", q_);
    }

private:
    void final_con_estado(std::uint16_t operacion, std::uint32_t estado) {
        esperar_cabecera(operacion, 0, estado);
        if (q_ != out_.size()) romper("la conexión sigue tras un estado de error", q_);
    }
    const std::uint8_t* tomar(std::size_t n) {
        if (out_.size() - q_ < n) romper("contestación que falta o corta", q_);
        const std::uint8_t* p = out_.data() + q_;
        q_ += n;
        return p;
    }
    void esperar_cabecera(std::uint16_t operacion, std::uint32_t cuenta, std::uint32_t estado) {
        const std::size_t donde = q_;
        const std::uint8_t* r = tomar(16);
        if (le32(r) != 0x31454C50 || le16(r + 4) != 1) romper("magia o versión de la respuesta", donde);
        if (le16(r + 6) != operacion) romper("operación de la respuesta", donde);
        if (le32(r + 12) != estado) romper("estado de la respuesta", donde);
        if (le32(r + 8) != cuenta) romper("cuenta de la respuesta", donde);
    }
    void esperar_info() {
        const std::size_t donde = q_;
        const BytesInfo esperada = codificar(entorno().agente.info);
        if (std::memcmp(tomar(esperada.size()), esperada.data(), esperada.size()) != 0) romper("cuerpo de INFO", donde);
    }
    void esperar_fila(std::uint32_t id) {
        const std::size_t donde = q_;
        std::uint8_t buena[ANCHO];
        fila_reproducible(SEMILLA, id, buena, ANCHO);
        if (std::memcmp(tomar(ANCHO), buena, ANCHO) != 0) romper("fila equivocada", donde);
    }

    const std::uint8_t* in_;
    std::size_t tam_in_;
    std::size_t p_ = 0;
    const std::vector<std::uint8_t>& out_;
    std::size_t q_ = 0;
};

std::vector<std::uint8_t> leer_hasta_el_cierre(int fd) {
    std::vector<std::uint8_t> todo;
    std::uint8_t area[65536];
    for (;;) {
        const ssize_t r = ::recv(fd, area, sizeof area, 0);
        if (r <= 0) return todo;
        todo.insert(todo.end(), area, area + r);
    }
}

}  // namespace
}  // namespace zelvar

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    using namespace zelvar;
    if (tam == 0) return 0;
    Entorno& e = entorno();
    e.cache_nueva(datos[0]);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) romper("socketpair", 0);
    const Descriptor par(fds[0]);
    std::thread manejador([&e, fd = fds[1]] {
        try {
            atender_conexion(e.agente, fd);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "fuzz_conexion_local: el manejador lanza: %s\n", ex.what());
            std::abort();
        }
    });
    std::vector<std::uint8_t> salida;
    std::thread lector([&] { salida = leer_hasta_el_cierre(par.get()); });
    // Si el manejador ya cerró, lo que sobra no se lee.
    (void)enviar_entero(par.get(), datos + 1, tam - 1, Interrupcion::acabar);
    (void)::shutdown(par.get(), SHUT_WR);
    manejador.join();
    lector.join();
    Comprobacion(datos + 1, tam - 1, salida).recorrer();
    return 0;
}
