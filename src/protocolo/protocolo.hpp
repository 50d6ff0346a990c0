// Formato de los mensajes entre clientes, agente y servidor: cabeceras de 16 bytes,
// el cuerpo InfoTabla de 24 bytes y los códigos de estado. Todo en little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelvar {

// "PLE1" leído como entero little-endian de 32 bits.
inline constexpr std::uint32_t MAGIA_PLE1 = 0x31454C50;
inline constexpr std::uint16_t VERSION_PROTOCOLO = 1;
// Máximo de ids en una petición FILAS.
inline constexpr std::uint32_t MAX_IDS_POR_PETICION = 4194304;
inline constexpr std::size_t TAM_CABECERA = 16;
inline constexpr std::size_t TAM_INFO_TABLA = 24;

enum class Operacion : std::uint16_t { INFO = 1, FILAS = 2 };

enum class Estado : std::uint32_t {
    OK = 0,
    MAGIA_DISTINTA = 1,
    VERSION_DISTINTA = 2,
    OPERACION_DESCONOCIDA = 3,
    DEMASIADAS_FILAS = 4,
    FILA_FUERA_DE_TABLA = 5,
    SIN_ORIGEN = 6,
};

using BytesCabecera = std::array<std::uint8_t, TAM_CABECERA>;
using BytesInfo = std::array<std::uint8_t, TAM_INFO_TABLA>;

// Cabecera de una petición, tal como viaja (campos en el orden del cable).
struct CabeceraPeticion {
    std::uint32_t magia = MAGIA_PLE1;
    std::uint16_t version = VERSION_PROTOCOLO;
    std::uint16_t operacion = 0;
    std::uint32_t cuenta = 0;
    std::uint32_t reservado = 0;
};
static_assert(sizeof(CabeceraPeticion) == TAM_CABECERA);
static_assert(offsetof(CabeceraPeticion, version) == 4);
static_assert(offsetof(CabeceraPeticion, operacion) == 6);
static_assert(offsetof(CabeceraPeticion, cuenta) == 8);
static_assert(offsetof(CabeceraPeticion, reservado) == 12);

// Cabecera de una respuesta.
struct CabeceraRespuesta {
    std::uint32_t magia = MAGIA_PLE1;
    std::uint16_t version = VERSION_PROTOCOLO;
    std::uint16_t operacion = 0;
    std::uint32_t cuenta = 0;
    std::uint32_t estado = 0;
};
static_assert(sizeof(CabeceraRespuesta) == TAM_CABECERA);
static_assert(offsetof(CabeceraRespuesta, version) == 4);
static_assert(offsetof(CabeceraRespuesta, operacion) == 6);
static_assert(offsetof(CabeceraRespuesta, cuenta) == 8);
static_assert(offsetof(CabeceraRespuesta, estado) == 12);

// Identidad de la tabla servida: el cuerpo de la respuesta a INFO.
struct InfoTabla {
    std::uint64_t filas = 0;
    std::uint32_t ancho = 0;
    std::uint16_t escala = 0;
    std::uint16_t reservado = 0;
    std::uint64_t huella = 0;

    friend bool operator==(const InfoTabla&, const InfoTabla&) = default;
};
static_assert(sizeof(InfoTabla) == TAM_INFO_TABLA);
static_assert(offsetof(InfoTabla, ancho) == 8);
static_assert(offsetof(InfoTabla, escala) == 12);
static_assert(offsetof(InfoTabla, reservado) == 14);
static_assert(offsetof(InfoTabla, huella) == 16);

// Codifican y decodifican los 16 o 24 bytes del cable; no validan nada.
BytesCabecera codificar(const CabeceraPeticion& c);
BytesCabecera codificar(const CabeceraRespuesta& c);
BytesInfo codificar(const InfoTabla& i);
CabeceraPeticion decodificar_peticion(const std::uint8_t* bytes);
CabeceraRespuesta decodificar_respuesta(const std::uint8_t* bytes);
InfoTabla decodificar_info(const std::uint8_t* bytes);

// Petición INFO: "PLE1", versión 1, operación 1, cuenta 0.
CabeceraPeticion peticion_info();
// Petición FILAS con `cuenta` ids.
CabeceraPeticion peticion_filas(std::uint32_t cuenta);
// Cabecera de respuesta para `p`: su operación copiada, cuenta 0 y el estado dado.
CabeceraRespuesta respuesta_para(const CabeceraPeticion& p, Estado estado);

// Lo que un solicitante exige de una cabecera de respuesta: magia "PLE1" y versión 1.
inline bool respuesta_de_zelvar(const CabeceraRespuesta& r) {
    return r.magia == MAGIA_PLE1 && r.version == VERSION_PROTOCOLO;
}

// Estado que merece una cabecera de petición antes de leer nada más: OK si la magia y la
// versión son las nuestras y la operación es INFO o FILAS (con no más de
// MAX_IDS_POR_PETICION ids); si no, el estado de error que toca, en el orden del protocolo.
Estado validar_peticion(const CabeceraPeticion& p);

}  // namespace zelvar
