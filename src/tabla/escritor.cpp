#include "tabla/escritor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <stdexcept>
#include <vector>

#include "comun/bytes.hpp"
#include "comun/descriptor.hpp"
#include "comun/errores.hpp"
#include "tabla/fichero_temporal.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

constexpr std::uint64_t MAX_CABECERA = 67'108'864;  // lo que acepta leer_tabla
constexpr std::uint32_t MAX_ANCHO = 1'048'576;
constexpr std::uint64_t MAX_TROZOS = 1'000'000;     // índices de 1 a 6 cifras
constexpr std::uint64_t TAM_BLOQUE = 4u << 20;      // bytes de filas por escritura
constexpr std::uint64_t MAX_DATOS = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

[[noreturn]] void fallar(const std::string& mensaje) { throw std::runtime_error(mensaje); }

// Reparto de las filas en trozos y tamaño de los datos.
struct Plan {
    std::uint64_t filas_por_trozo = 0;
    std::uint64_t trozos = 0;
    std::uint64_t bytes_filas = 0;  // filas × ancho; la escala va detrás
};

bool prefijo_valido(const std::string& prefijo) {
    return std::none_of(prefijo.begin(), prefijo.end(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
}

Plan planificar(const OpcionesTabla& o) {
    if (o.filas == 0) fallar("la tabla necesita al menos una fila");
    if (o.ancho < 1 || o.ancho > MAX_ANCHO) {
        fallar("ancho de fila no válido (de 1 a 1048576 bytes): " + std::to_string(o.ancho));
    }
    if (!prefijo_valido(o.prefijo)) fallar("prefijo de tensores no válido: " + o.prefijo);
    Plan p;
    p.filas_por_trozo = o.filas_por_trozo == 0 ? o.filas : std::min(o.filas_por_trozo, o.filas);
    p.trozos = (o.filas - 1) / p.filas_por_trozo + 1;
    if (p.trozos > MAX_TROZOS) fallar("demasiados trozos (como mucho 1000000)");
    // Fichero entero (prefijo, cabecera, filas y escala) dentro de un off_t.
    if (o.filas > (MAX_DATOS - 8 - MAX_CABECERA - 2) / o.ancho) fallar("tabla demasiado grande");
    p.bytes_filas = o.filas * o.ancho;
    return p;
}

void anadir_tensor(std::string& json, const std::string& nombre, const char* tipo,
                   const std::string& forma, std::uint64_t inicio, std::uint64_t fin) {
    json += ",\"" + nombre + "\":{\"dtype\":\"" + tipo + "\",\"shape\":[" + forma +
            "],\"data_offsets\":[" + std::to_string(inicio) + "," + std::to_string(fin) + "]}";
    if (json.size() > MAX_CABECERA) fallar("cabecera demasiado grande (más de 64 MiB)");
}

// Lo que distingue los datos de esta tabla de muestra de los de cualquier otra: la semilla y la
// forma. Va en la cabecera para que dos tablas de muestra con datos distintos tengan huellas
// distintas aunque tengan la misma forma.
std::string identificador_de_contenido(const OpcionesTabla& o, const Plan& p) {
    return "muestra semilla=" + std::to_string(o.semilla) + " filas=" + std::to_string(o.filas) +
           " ancho=" + std::to_string(o.ancho) + " filas_por_trozo=" + std::to_string(p.filas_por_trozo);
}

// Cabecera JSON con los trozos en orden y la escala detrás, rellena con blancos hasta un
// múltiplo de 8 bytes para que los datos empiecen alineados.
std::string componer_cabecera(const OpcionesTabla& o, const Plan& p) {
    std::string json = "{\"__metadata__\":{\"format\":\"pt\",\"" + std::string(CLAVE_CONTENIDO) + "\":\"" +
                       identificador_de_contenido(o, p) + "\"}";
    std::uint64_t inicio = 0;
    for (std::uint64_t k = 0; k < p.trozos; ++k) {
        const std::uint64_t filas = std::min(p.filas_por_trozo, o.filas - k * p.filas_por_trozo);
        const std::uint64_t fin = inicio + filas * o.ancho;
        anadir_tensor(json, o.prefijo + ".shard_" + std::to_string(k) + ".weight", "F8_E4M3",
                      std::to_string(filas) + "," + std::to_string(o.ancho), inicio, fin);
        inicio = fin;
    }
    anadir_tensor(json, o.prefijo + ".weight_scale", "BF16", "", inicio, inicio + 2);
    json += '}';
    json.append((8 - json.size() % 8) % 8, ' ');
    if (json.size() > MAX_CABECERA) fallar("cabecera demasiado grande (más de 64 MiB)");
    return json;
}

}  // namespace

void escribir_tabla(const std::string& ruta, const OpcionesTabla& opciones,
                    const std::function<void(std::uint64_t, std::uint64_t)>& progreso) {
    const Plan plan = planificar(opciones);
    const std::string cabecera = componer_cabecera(opciones, plan);
    const std::uint64_t total = 8 + cabecera.size() + plan.bytes_filas + 2;
    const auto avisar = [&](std::uint64_t hecho) {
        if (progreso) progreso(hecho, total);
    };

    FicheroTemporal fichero(ruta);
    avisar(0);
    std::uint8_t prefijo[8];
    escribir_le<std::uint64_t>(prefijo, cabecera.size());
    fichero.escribir(prefijo, sizeof prefijo);
    fichero.escribir(cabecera.data(), cabecera.size());
    std::uint64_t escrito = 8 + cabecera.size();

    const std::uint64_t filas_por_bloque = std::max<std::uint64_t>(1, TAM_BLOQUE / opciones.ancho);
    std::vector<std::uint8_t> bloque(filas_por_bloque * opciones.ancho);
    for (std::uint64_t fila = 0; fila < opciones.filas;) {
        const std::uint64_t n = std::min(filas_por_bloque, opciones.filas - fila);
        for (std::uint64_t i = 0; i < n; ++i) {
            fila_reproducible(opciones.semilla, fila + i, bloque.data() + i * opciones.ancho, opciones.ancho);
        }
        fichero.escribir(bloque.data(), n * opciones.ancho);
        fila += n;
        escrito += n * opciones.ancho;
        avisar(escrito);
    }
    std::uint8_t escala[2];
    escribir_le<std::uint16_t>(escala, escala_reproducible(opciones.semilla));
    fichero.escribir(escala, sizeof escala);
    fichero.terminar();
    avisar(total);
}

}  // namespace zelvar
