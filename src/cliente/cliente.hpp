// El objeto Cliente: su registro, sus ajustes del entorno y su creación.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cliente/agrupar.hpp"
#include "cliente/cache/cache_filas.hpp"
#include "comun/descriptor.hpp"
#include "comun/mutex.hpp"
#include "comun/reloj.hpp"
#include "cliente/tras_fork.hpp"
#include "protocolo/protocolo.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {

// Un cliente del protocolo: habla con el agente (por "unix:") o con un servidor (por TCP),
// lee primero la caché compartida y rellena con ceros cuando nadie contesta (si se permite).
// Lo posee quien lo crea; no se copia. Un mutex serializa sus peticiones.
struct Cliente {
    // Guarda todos los campos anotados. Cada grupo lo tocan sus ficheros dueños (los dice su
    // comentario); los demás pasan por las funciones de esos ficheros.
    Mutex mutex;

    // El enlace con el par: direcciones, descriptor, plazos de reconexión, la tabla aceptada y el
    // último error. Dueños: conexion.cpp (conectar y elegir dirección), intercambio.cpp (INFO,
    // FILAS, plazos), pedir_al_par.cpp (reintentos) y cliente.cpp (creación, tras fork()).
    std::vector<std::string> direcciones ZELVAR_GUARDADO_POR(mutex);
    std::uint64_t indice_direccion ZELVAR_GUARDADO_POR(mutex) = 0;
    Instante proximo_preferido ZELVAR_GUARDADO_POR(mutex) = 0;
    std::string host ZELVAR_GUARDADO_POR(mutex);
    std::string puerto ZELVAR_GUARDADO_POR(mutex);
    Descriptor fd ZELVAR_GUARDADO_POR(mutex);
    // El último conectar_lista fallido solo encontró sockets Unix sin nadie detrás (el fichero
    // no existe o la conexión se rehúsa): reintentarlo no cuesta nada.
    bool fallo_en_el_acto ZELVAR_GUARDADO_POR(mutex) = false;
    Instante proxima_reconexion ZELVAR_GUARDADO_POR(mutex) = 0;
    bool por_tiempo ZELVAR_GUARDADO_POR(mutex) = false;
    InfoTabla info ZELVAR_GUARDADO_POR(mutex){};
    std::uint64_t huella_conocida ZELVAR_GUARDADO_POR(mutex) = 0;
    // Ancho de la primera tabla aceptada (0 = ninguna): quien llama dimensionó sus búferes con él.
    // Se escribe bajo `mutex` y solo una vez con un valor distinto de 0; atómico para que
    // `fallo_interno` lo lea sin el mutex, ya soltado tras una excepción.
    std::atomic<std::uint32_t> ancho_conocido{0};
    std::string ultimo_error ZELVAR_GUARDADO_POR(mutex);

    // La caché compartida adjunta. Dueño: adjunto_cache.cpp (obtener_filas.cpp busca en ella).
    CacheFilas cache ZELVAR_GUARDADO_POR(mutex);
    Instante proxima_revision_cache ZELVAR_GUARDADO_POR(mutex) = 0;
    // Usuario del agente del último socket "unix:" conectado.
    std::optional<uid_t> uid_agente ZELVAR_GUARDADO_POR(mutex);
    // Ya se dijo por qué no se adjunta la caché que existe.
    bool aviso_cache ZELVAR_GUARDADO_POR(mutex) = false;

    // El área de la petición en curso. Dueño: obtener_filas.cpp (degradado.cpp la rellena a ceros).
    // `pedidas` (ids distintos en rango, ascendentes) y el lugar de cada posición.
    Agrupacion grupo ZELVAR_GUARDADO_POR(mutex);
    // Por entrada de `pedidas`, 1 si estaba en la caché.
    std::vector<std::uint8_t> acierto ZELVAR_GUARDADO_POR(mutex);
    std::vector<std::uint32_t> faltan ZELVAR_GUARDADO_POR(mutex);
    std::vector<std::uint64_t> posiciones ZELVAR_GUARDADO_POR(mutex);
    std::vector<std::uint8_t> respuesta ZELVAR_GUARDADO_POR(mutex);
    std::vector<std::uint8_t> datos ZELVAR_GUARDADO_POR(mutex);
    // Sumas, por posición, de todas las peticiones del Cliente (en el hijo de un fork(), desde él).
    CuentasFilas cuentas_totales ZELVAR_GUARDADO_POR(mutex){};

    // El tramo degradado (respuestas a ceros sin par). Dueño: degradado.cpp.
    bool degradado ZELVAR_GUARDADO_POR(mutex) = false;
    Instante inicio_degradado ZELVAR_GUARDADO_POR(mutex) = 0;
    Instante ultimo_aviso ZELVAR_GUARDADO_POR(mutex) = 0;
    std::uint64_t llamadas_degradadas ZELVAR_GUARDADO_POR(mutex) = 0;
    std::uint64_t filas_rellenadas ZELVAR_GUARDADO_POR(mutex) = 0;

    // Generación del proceso que usó el Cliente por última vez (tras_fork.hpp). Dueño:
    // cliente.cpp:soltar_lo_heredado.
    std::uint64_t generacion ZELVAR_GUARDADO_POR(mutex) = generacion_del_proceso();

    // Los ajustes: los fija cliente.cpp al crearlo (del entorno y de OpcionesCliente) y después
    // solo se leen, sin el mutex.
    std::int32_t espera_ms = 2000;
    std::int32_t espera_local_ms = 30000;
    std::int32_t conexion_ms = 300;
    bool degradar = true;
    // Enlace del agente con el servidor: no se adjunta a la caché, no busca en ella ni toca sus
    // contadores; pide al par exactamente lo que le piden.
    bool sin_cache = false;
    // Costuras: reloj monótono y flujo de avisos (salida de error estándar por defecto).
    Reloj reloj = ahora_monotono;
    std::FILE* avisos = stderr;

    Instante ahora() const { return reloj(); }

    // Al final: se inscribe con `mutex` ya construido y se borra antes de que se destruya.
    InscripcionFork inscripcion{mutex.nativo()};
};

// Bajo `mutex`, al empezar cada operación: si el Cliente viene del proceso padre de un fork(),
// suelta la conexión heredada (solo la cierra: ni shutdown ni envíos, que la del padre sigue
// viva), permite reconectar enseguida y pone las cuentas a cero. La caché mapeada sigue valiendo.
// En la ruta normal es una comparación de enteros.
void soltar_lo_heredado(Cliente& c) noexcept ZELVAR_REQUIERE(c.mutex);

// Opciones internas de creación (no están en la interfaz en C).
struct OpcionesCliente {
    bool sin_cache = false;  // el enlace del agente con el servidor (véase Cliente::sin_cache)
    Reloj reloj;             // sustituye al reloj monótono (pruebas)
};

// Lee un entero del entorno: el valor por defecto si la variable falta o está vacía; si no es un
// entero decimal entero entre `minimo` y 600000, escribe el aviso en `avisos` y da el defecto.
std::int32_t entero_de_entorno(const char* nombre, std::int32_t defecto, std::int32_t minimo,
                               std::FILE* avisos = stderr);

// Un Cliente vacío (sin conexión ni caché) con sus ajustes leídos del entorno.
std::unique_ptr<Cliente> nuevo_cliente();

// Presupuesto de espera de un intercambio: el local si `host` es una dirección "unix:".
bool es_direccion_unix(std::string_view host);
std::int32_t presupuesto_ms(const Cliente& c) ZELVAR_REQUIERE(c.mutex);

// Crea un Cliente conectado a la primera dirección de `texto` (separadas por ';') que conteste
// a INFO. Devuelve nulo y deja la razón en `razon` si ninguna sirve. Puede lanzar
// std::bad_alloc.
std::unique_ptr<Cliente> crear_cliente_interno(const char* texto, std::string& razon, OpcionesCliente opciones = {});

}  // namespace zelvar
