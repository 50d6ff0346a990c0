// Lector de disco del agente: sirve filas de la tabla desde el fichero local con un grupo
// de hilos lectores, una lectura posicionada por fila.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "comun/descriptor.hpp"
#include "comun/mutex.hpp"
#include "tabla/tabla.hpp"
#include "tabla/vigilancia.hpp"

namespace zelvar {

// Filas que un hilo lector toma de una petición de cada vez.
inline constexpr std::uint64_t FILAS_POR_LOTE = 8;

// Lee la fila `fila` de `tabla` del fichero abierto en `fd` y deja sus `tabla.ancho` bytes en
// `destino`. Devuelve false, sin tocar el fichero, si el trozo de la fila no existe, y false si
// la lectura no entrega exactamente `ancho` bytes (error, fin de fichero o lectura corta);
// no reintenta una lectura interrumpida.
bool leer_fila(int fd, const Tabla& tabla, std::uint64_t fila, std::uint8_t* destino);

// Aviso de ubicación del fichero `ruta`, o nada si su almacenamiento es adecuado.
// `tam_bloque` es el st_blksize de fstat y `tipo_sistema` el f_type de fstatfs; cada uno falta
// cuando su consulta falló. Los bloques de más de 16 KB avisan antes que ZFS; nunca ambos.
std::optional<std::string> aviso_de_almacenamiento(const std::string& ruta,
                                                    std::optional<std::int64_t> tam_bloque,
                                                    std::optional<std::int64_t> tipo_sistema);

// Lector de disco. Se construye cerrado; `abrir` lo deja listo para `leer_filas`, que puede
// llamarse desde cualquier número de hilos a la vez.
class Disco {
public:
    Disco();
    // Pide a todos los hilos lectores que paren y los espera; antes de salir terminan las
    // peticiones ya encoladas y despiertan a quien las espera, que vuelve sin tocar más el
    // Disco. Ninguna llamada a `leer_filas` puede empezar mientras se destruye.
    ~Disco();
    Disco(const Disco&) = delete;
    Disco& operator=(const Disco&) = delete;

    // Abre el fichero de `ruta` (solo un fichero regular, sin bloquearse), carga de él la tabla,
    // comprueba su huella contra `huella_esperada` (0 = sin expectativa), avisa al núcleo del
    // acceso al azar, registra los avisos de almacenamiento y el de tabla sin sello, pone en
    // marcha la vigilancia del fichero y arranca `hilos` hilos lectores (ninguno si es menor que
    // 1). Se llama una sola vez. Falla con std::runtime_error (o el error de variante de una
    // cabecera que no es un objeto) y el mensaje de la apertura, de la carga o de la huella.
    void abrir(const std::string& ruta, std::uint64_t huella_esperada);

    // Lee todas las filas de `ids` (cada una menor que tabla().filas) en `destino`, la fila k en
    // k * ancho, y bloquea hasta terminar. Una petición de más de un lote despierta a tantos
    // lectores dormidos como lotes tiene (nunca más que hilos lectores haya). Devuelve true si todas se leyeron enteras y el fichero
    // no cambió ni antes ni durante la lectura (VigilanciaTabla: un fichero reescrito en su sitio
    // da false hasta que su cabecera vuelva a ser la anunciada, y para siempre si es otra); con
    // false el contenido de `destino` queda sin especificar. Solo las llamadas correctas suman
    // sus filas a `filas_leidas`.
    bool leer_filas(std::span<const std::uint32_t> ids, std::uint8_t* destino);

    // Descriptor del fichero de la tabla, o -1 antes de `abrir`.
    int fd() const;
    // Ruta del fichero de la tabla (vacía antes de `abrir`).
    const std::string& ruta() const;
    // La tabla cargada por `abrir`; no cambia después.
    const Tabla& tabla() const;
    // Peticiones con filas aún por repartir a los lectores (para pruebas y diagnóstico).
    std::size_t peticiones_en_cola() const;

    // Hilos lectores que arrancará `abrir`; se fija antes de llamarlo.
    std::int32_t hilos = 64;
    // Filas leídas del fichero por las llamadas correctas a `leer_filas`.
    std::atomic<std::uint64_t> filas_leidas{0};
    // Solo para pruebas: si se fija antes de `abrir`, cada hilo lector lo llama con
    // (dirección de la petición, v, e) por cada lote [v, e) que toma, antes de leerlo.
    std::function<void(const void*, std::uint64_t, std::uint64_t)> al_repartir_lote;
    // Reloj de la vigilancia del fichero (cada cuánto se relee la cabecera); se fija antes de `abrir`.
    Reloj reloj = ahora_monotono;

private:
    struct Peticion;
    struct Lote;

    void bucle_lector(std::stop_token parada) ZELVAR_EXCLUYE(cerrojo_cola_);
    Lote tomar_lote() ZELVAR_REQUIERE(cerrojo_cola_);
    void leer_lote(const Lote& lote);
    void leer_directo(Peticion& peticion);
    void acabar(Peticion& peticion);

    Descriptor fd_;
    std::string ruta_;
    Tabla tabla_;
    std::optional<VigilanciaTabla> vigilancia_;
    mutable Mutex cerrojo_cola_;
    std::condition_variable_any hay_trabajo_;  // espera con `cerrojo_cola_` y la parada del lector
    std::deque<Peticion*> cola_ ZELVAR_GUARDADO_POR(cerrojo_cola_);
    std::vector<std::jthread> lectores_;
};

}  // namespace zelvar
