// El objeto Cliente: su registro, sus ajustes del entorno y su creación.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cliente/agrupar.hpp"
#include "cliente/cache/cache_filas.hpp"
#include "comun/descriptor.hpp"
#include "comun/reloj.hpp"
#include "protocolo/protocolo.hpp"

namespace zelvar {

// Un cliente del protocolo: habla con el agente (por "unix:") o con un servidor (por TCP),
// lee primero la caché compartida y rellena con ceros cuando nadie contesta (si se permite).
// Lo posee quien lo crea; no se copia. Un mutex serializa sus peticiones.
struct Cliente {
    std::vector<std::string> direcciones;
    std::string host;
    std::string puerto;
    Descriptor fd;
    CacheFilas cache;
    std::vector<std::uint32_t> faltan;
    std::vector<std::uint64_t> posiciones;
    std::vector<std::uint8_t> respuesta;
    InfoTabla info{};
    std::mutex mutex;
    Agrupacion grupo;  // `pedidas` (ids distintos en rango, ascendentes) y el lugar de cada posición
    std::vector<std::uint8_t> datos;
    std::string ultimo_error;
    std::int32_t espera_ms = 2000;
    std::int32_t espera_local_ms = 30000;
    std::int32_t conexion_ms = 300;
    bool degradar = true;
    std::uint64_t huella_conocida = 0;
    // Ancho de la primera tabla aceptada (0 = ninguna): quien llama dimensionó sus búferes con él.
    std::uint32_t ancho_conocido = 0;
    bool degradado = false;
    Instante inicio_degradado = 0;
    Instante proxima_reconexion = 0;
    Instante ultimo_aviso = 0;
    std::uint64_t llamadas_degradadas = 0;
    std::uint64_t filas_rellenadas = 0;
    bool por_tiempo = false;
    Instante proxima_revision_cache = 0;
    std::optional<uid_t> uid_agente;  // usuario del agente del último socket "unix:" conectado
    bool aviso_cache = false;          // ya se dijo por qué no se adjunta la caché que existe
    std::uint64_t indice_direccion = 0;
    Instante proximo_preferido = 0;

    std::vector<std::uint8_t> acierto;  // por entrada de `pedidas`, 1 si estaba en la caché

    // Costuras: reloj monótono y flujo de avisos (salida de error estándar por defecto).
    Reloj reloj = ahora_monotono;
    std::FILE* avisos = stderr;

    Instante ahora() const { return reloj(); }
};

// Lee un entero del entorno: el valor por defecto si la variable falta o está vacía; si no es un
// entero decimal entero entre `minimo` y 600000, escribe el aviso en `avisos` y da el defecto.
std::int32_t entero_de_entorno(const char* nombre, std::int32_t defecto, std::int32_t minimo,
                               std::FILE* avisos = stderr);

// Un Cliente vacío (sin conexión ni caché) con sus ajustes leídos del entorno.
std::unique_ptr<Cliente> nuevo_cliente();

// Presupuesto de espera de un intercambio: el local si `host` es una dirección "unix:".
bool es_direccion_unix(std::string_view host);
std::int32_t presupuesto_ms(const Cliente& c);

// Crea un Cliente conectado a la primera dirección de `texto` (separadas por ';') que conteste
// a INFO. Devuelve nulo y deja la razón en `razon` si ninguna sirve. Puede lanzar
// std::bad_alloc. `reloj` sustituye al reloj monótono (pruebas).
std::unique_ptr<Cliente> crear_cliente_interno(const char* texto, std::string& razon, Reloj reloj = {});

}  // namespace zelvar
