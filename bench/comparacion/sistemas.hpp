// Los sistemas comparados: algo que, dado un lote de ids, deja sus filas en un búfer. Cada uno se
// maneja entero en su fichero sistema_<nombre>.cpp (conexión, carga previa y petición de filas),
// y se prepara en el proceso que lo va a usar.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "comparacion/procesos.hpp"
#include "comun/descriptor.hpp"
#include "comun/proyeccion.hpp"
#include "tabla/tabla.hpp"

namespace zelvar::comparacion {

struct ArregloFilas;

class Sistema {
public:
    virtual ~Sistema() = default;
    // Escribe en `destino` (ids.size() × ancho bytes) la fila de cada id, en el orden de `ids`.
    // Falla con std::runtime_error con el motivo.
    virtual void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) = 0;
    // Si lo que escribe son las filas de la tabla; el bucle local solo mueve los mismos bytes.
    virtual bool devuelve_filas() const { return true; }
    // Si pasa por la caché compartida de zelvar, que cuenta un acierto o un fallo por cada id
    // distinto de cada petición.
    virtual bool pasa_por_cache() const { return false; }
};

// libzelvar: un Cliente de `direccion` ("unix:<socket>" del agente). Falla si no se conecta.
std::unique_ptr<Sistema> sistema_zelvar(const std::string& direccion);

// El fichero de la tabla proyectado en memoria (solo lectura, páginas adelantadas): lo que tiene
// quien proyecta el fichero en cada proceso. Falla si la tabla no se puede leer o proyectar.
std::unique_ptr<Sistema> sistema_fichero_proyectado(const std::string& ruta_tabla);

// Copia desde un arreglo anónimo con todas las filas: el límite de una recogida en memoria.
std::unique_ptr<Sistema> sistema_arreglo(const ArregloFilas& arreglo);

// Redis: MGET de las claves del lote (el id en decimal), en dos MGET seguidos sin esperar la
// respuesta del primero. `direccion`: "unix:<ruta>" o "host:puerto". Falla si no se conecta.
std::unique_ptr<Sistema> sistema_redis(const std::string& direccion, std::uint32_t ancho);

// memcached: una petición múltiple (mget) con las claves del lote, por el socket Unix `ruta`.
std::unique_ptr<Sistema> sistema_memcached(const std::string& ruta, std::uint32_t ancho);

// El límite del bucle local: por una conexión TCP a 127.0.0.1:`puerto`, cada lote manda
// 16 + 4 × ids bytes y recibe 16 + ids × ancho (los manda servidor_bucle).
std::unique_ptr<Sistema> sistema_bucle_local(std::uint16_t puerto, std::uint32_t ancho);

// Un bucle de pread por fila con `hilos` hilos que se reparten cada lote de ocho en ocho filas.
std::unique_ptr<Sistema> sistema_pread(const std::string& ruta_tabla, int hilos);

// Todas las filas de la tabla en memoria anónima, una tras otra (fila i en i × ancho): el
// límite de una recogida en memoria. La memoria es compartida (memfd), así que hay una sola copia
// para todos los procesos, y cada proceso la proyecta por su cuenta.
struct ArregloFilas {
    Descriptor memoria;  // el memfd con las filas
    std::uint64_t filas = 0;
    std::uint32_t ancho = 0;
};

// Lee la tabla de `ruta_tabla` entera en un arreglo nuevo (de paso deja el fichero en la caché
// de páginas). Falla con std::runtime_error si la tabla no se puede leer o no hay memoria.
ArregloFilas cargar_arreglo(const std::string& ruta_tabla);

// La clave con que las filas se guardan en Redis y en memcached es el id en decimal.
// Caracteres como mucho de una clave (un id de 32 bits).
inline constexpr std::size_t LARGO_MAXIMO_CLAVE = 10;

// Escribe en `destino` (al menos LARGO_MAXIMO_CLAVE bytes, sin cero final) la clave de `id`
// y devuelve su largo.
inline std::size_t escribir_clave(std::uint32_t id, char* destino) {
    return static_cast<std::size_t>(std::to_chars(destino, destino + LARGO_MAXIMO_CLAVE, id).ptr - destino);
}

// Abre `ruta` para leer (se cierra al ejecutar otro programa). Falla con std::runtime_error con
// la ruta y el motivo.
Descriptor abrir_lectura(const std::string& ruta);

// Una tabla y su fichero proyectado entero, para copiar filas de ahí.
struct TablaProyectada {
    Tabla tabla;
    Proyeccion proyeccion;

    // La fila `id`. Falla con std::runtime_error si queda fuera de la tabla o del fichero.
    const std::uint8_t* fila(std::uint64_t id) const;
};

// Lee la tabla de `ruta` y la proyecta para el `acceso` dicho (la proyección sigue valiendo con
// el descriptor ya cerrado). Falla con std::runtime_error si no se puede leer o proyectar.
TablaProyectada proyectar_tabla(const std::string& ruta, Acceso acceso);

// Guarda en Redis (`direccion`: "unix:<ruta>" o "host:puerto"), vacío, la fila de cada id de
// `ids` (distintos) de la tabla de `ruta_tabla`, con el id en decimal como clave, y comprueba
// que quedan tantas claves como ids. Falla con std::runtime_error.
void cargar_redis(const std::string& direccion, const std::string& ruta_tabla, const std::vector<std::uint32_t>& ids);

// Lo mismo en memcached, vacío, por el socket Unix `ruta`; comprueba también que no hubo desalojos.
void cargar_memcached(const std::string& ruta, const std::string& ruta_tabla, const std::vector<std::uint32_t>& ids);

// El otro extremo del límite del bucle local: contesta cada petición de tamaño fijo con una
// respuesta de tamaño fijo, sin mirar nada.
struct ServidorBucle {
    ProcesoHijo proceso;  // se mata al destruirse
    std::uint16_t puerto = 0;
};

// Escucha en 127.0.0.1 (puerto libre) en un proceso hijo, un hilo por conexión: lee
// `bytes_peticion` y manda `bytes_respuesta`, una y otra vez. Quien llama no debe tener hilos.
// Falla con std::runtime_error si no puede escuchar.
ServidorBucle lanzar_servidor_bucle(std::size_t bytes_peticion, std::size_t bytes_respuesta);

}  // namespace zelvar::comparacion
