// Caché de filas en memoria compartida: un fichero por tabla y máquina, asociativo de 8 vías,
// con desalojo por reloj (segunda oportunidad) y una palabra de secuencia por ranura, de modo
// que los lectores de cualquier proceso no toman cerrojos ni ven nunca una fila a medias.
// Escribe filas un solo proceso (el agente que tiene el cerrojo del fichero).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cliente/cache/formato_cache.hpp"

namespace zelvar {

// Asa de un fichero de caché mapeado. Se mueve, no se copia; el destructor la suelta
// (`soltar_cache`). Vacía: `mapa` nulo, todos los números a 0, `reutilizada` falso y `cerrojo` -1.
class CacheFilas {
public:
    CacheFilas() = default;
    CacheFilas(CacheFilas&& otra) noexcept;
    CacheFilas& operator=(CacheFilas&& otra) noexcept;
    CacheFilas(const CacheFilas&) = delete;
    CacheFilas& operator=(const CacheFilas&) = delete;
    ~CacheFilas();

    // Verdadero si el asa tiene un mapeo.
    bool adjunta() const;

    void* mapa = nullptr;                 // inicio del mapeo compartido del fichero entero
    std::uint64_t longitud = 0;           // bytes mapeados (el tamaño del fichero)
    CabeceraCache* encabezado = nullptr;  // la cabecera, igual a `mapa`
    Conjunto* conjuntos = nullptr;        // `mapa` + 64
    bool reutilizada = false;             // el agente readjuntó un fichero con sus filas
    std::uint64_t num_conjuntos = 0;      // copia del campo de la cabecera
    std::uint64_t huella = 0;             // copia del campo de la cabecera
    std::uint32_t ancho = 0;              // copia del campo de la cabecera
    std::uint64_t inodo = 0;              // inodo del fichero al mapearlo (0 si no se pudo leer)
    int cerrojo = -1;                     // descriptor del fichero de cerrojo del agente, o -1
};

// Directorio de la caché: ZELVAR_DIR_CACHE si está definida y no vacía, si no "/dev/shm".
// Se lee la variable en cada llamada.
std::string directorio_cache();

// Ruta del fichero de caché de la tabla de huella `huella`: "<directorio>/zelvar-<16 hex>".
std::string ruta_cache(std::uint64_t huella);

// Ruta del fichero de caché de la tabla de huella `huella` en el directorio `directorio`.
std::string ruta_cache_en(const std::string& directorio, std::uint64_t huella);

// Número de conjuntos para `capacidad` filas: la menor potencia de dos n >= 1 con 8n >= capacidad.
std::uint64_t conjuntos_para(std::uint64_t capacidad);

// Tamaño del fichero con `num_conjuntos` conjuntos: 64 + 1472 * num_conjuntos
// (válido mientras no desborde 64 bits, es decir, para las capacidades admitidas).
std::uint64_t tam_fichero_cache(std::uint64_t num_conjuntos);

// Conjunto donde vive la fila `id`; `num_conjuntos` ha de ser una potencia de dos.
inline std::uint64_t conjunto_de(std::uint32_t id, std::uint64_t num_conjuntos) {
    return ((std::uint64_t{id} * 0x9E3779B97F4A7C15ULL) >> 20) & (num_conjuntos - 1);
}

// Lado del agente: crea o readjunta el fichero de la tabla `huella` con filas de `ancho` bytes
// para `capacidad` filas y toma su cerrojo, que se guarda hasta `soltar_cache`. Los dos ficheros
// se abren sin seguir enlaces y quedan con modo 0660 sea cual sea la umask; uno que no sea un
// fichero regular de este usuario con un solo nombre, o que otros puedan escribir, no se toca y
// lanza std::runtime_error con "se rechaza <ruta>: <causa> (dueño: <usuario>)". Sus otros errores
// (std::runtime_error):
// "filas demasiado anchas para la caché", "caché demasiado grande",
// "no se puede crear <P>.cerrojo", "otro agente usa ya la caché de esta tabla en esta máquina (<P>)",
// "flock <P>.cerrojo", "no se puede crear <P>", "ftruncate <P>" o "mmap de la caché".
CacheFilas crear_cache(std::uint64_t huella, std::uint32_t ancho, std::uint64_t capacidad);

// Quita el mapeo y cierra el cerrojo si los hay; el asa queda vacía. Nunca falla.
void soltar_cache(CacheFilas& c);

// Busca la fila `id` sin cerrojos. En un acierto copia `c.ancho` bytes en `destino`, marca la
// ranura como usada y devuelve verdadero; en un fallo (ausente o reescrita durante la copia)
// devuelve falso y deja `destino` intacto. Un asa vacía siempre falla.
bool buscar_fila(const CacheFilas& c, std::uint32_t id, std::uint8_t* destino);

// Busca `n` filas con la misma semántica que `buscar_fila` para cada id, solapando los accesos a
// memoria de varios ids. La fila l va a `destino + l * c.ancho` si acierta y entonces
// acierto[l] = 1; si no, acierto[l] = 0 y esos bytes de `destino` quedan sin especificar.
// Devuelve el número de aciertos.
std::size_t buscar_lote(const CacheFilas& c, const std::uint32_t* ids, std::size_t n, std::uint8_t* destino,
                        std::uint8_t* acierto);

// Solo el agente, un escritor a la vez: guarda los `c.ancho` bytes de `fila` como fila `id`.
// Si ya estaba solo la marca como usada; si no, ocupa una ranura vacía o desaloja una por el
// reloj y suma 1 a `insertadas`. Con un asa vacía no hace nada.
void insertar_fila(CacheFilas& c, std::uint32_t id, const std::uint8_t* fila);

// Solo el agente, un escritor a la vez: guarda las `n` filas contiguas de `filas` (la l-ésima en
// `filas + l * c.ancho`) como filas `ids[l]`, con el mismo resultado que `insertar_fila` con
// cada una en orden (un id repetido se guarda una vez y luego solo se marca), solapando los
// accesos a memoria de varios ids. `insertadas` crece una sola vez, al final. Con un asa vacía
// no hace nada.
void insertar_lote(CacheFilas& c, const std::uint32_t* ids, const std::uint8_t* filas, std::size_t n);

// Contadores acumulados de la cabecera.
struct ContadoresCache {
    std::uint64_t aciertos, fallos, insertadas;
};

// Lee los tres contadores de la cabecera (ceros con un asa vacía).
ContadoresCache leer_contadores(const CacheFilas& c);

// Suma atómicamente a los contadores `aciertos` y `fallos` de la cabecera (nada con un asa vacía).
void sumar_contadores(const CacheFilas& c, std::uint64_t aciertos, std::uint64_t fallos);

// Resultado de `abrir_cache_existente`.
enum class Apertura { sin_fichero, rechazada, fallo_mapeo, no_valida, valida };

// Lado del cliente: abre `ruta` sin seguir enlaces y, si es un fichero regular que otros usuarios
// no pueden escribir y cuyo dueño es `uid_agente` (el usuario del agente con el que se habla, si
// se sabe), el usuario efectivo del proceso o root, y mide al menos 64 bytes, lo mapea entero y
// lo valida (magia "ZELVCHE1", huella igual a `huella`, 8 vías, 1 <= ancho <= 160, num_conjuntos
// potencia de dos no nula y tamaño exacto 64 + 1472 * num_conjuntos).
// `sin_fichero`: no existe, o no se pudo leer su tamaño o es menor de 64; `rechazada`: existe pero
// no se pudo abrir o no se acepta; `fallo_mapeo`: el mapeo falló; `no_valida`: la validación
// falló. Con `rechazada` y `fallo_mapeo` deja en `*motivo` (si no es nulo) el texto del sistema o
// la causa del rechazo con el dueño del fichero.
// Con `valida`, `nueva` recibe el mapeo (campos de la cabecera, `reutilizada` falso,
// `cerrojo` -1); en los demás casos `nueva` queda vacía y no queda nada mapeado.
// Lo que `nueva` tuviera antes se suelta.
Apertura abrir_cache_existente(const std::string& ruta, std::uint64_t huella, CacheFilas& nueva,
                               std::optional<uid_t> uid_agente = std::nullopt, std::string* motivo = nullptr);

// Inodo de `ruta` (siguiendo enlaces), o nada si no se puede consultar.
std::optional<std::uint64_t> inodo_de(const std::string& ruta);

// Ranuras ocupadas (clave distinta de 0) de una caché mapeada: recorre las que tienen memoria
// detrás (las demás nunca se escribieron), sin comprometer memoria nueva. Es para informes, no
// para el camino de las peticiones.
std::uint64_t filas_presentes(const CacheFilas& c);

}  // namespace zelvar
