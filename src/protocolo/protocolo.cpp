/*
 * Packs and unpacks the little-endian wire records and builds and checks request headers. Requests
 * and responses share their first 12 bytes. The shared templates handle those bytes, and each
 * caller adds its own last 32-bit word (reservado or estado). Decoders read through a raw pointer
 * and assume 16 or 24 readable bytes.
 */
#include "protocolo/protocolo.hpp"

#include "comun/bytes.hpp"

namespace zelvar {
namespace {

// These offsets match the header's static_asserts, and escribir_le fixes the byte order on any
// host.
template <typename C>
BytesCabecera codificar_cabecera(const C& c, std::uint32_t ultimo) {
    BytesCabecera b{};
    escribir_le<std::uint32_t>(b.data(), c.magia);
    escribir_le<std::uint16_t>(b.data() + 4, c.version);
    escribir_le<std::uint16_t>(b.data() + 6, c.operacion);
    escribir_le<std::uint32_t>(b.data() + 8, c.cuenta);
    escribir_le<std::uint32_t>(b.data() + 12, ultimo);
    return b;
}

// Only the four shared fields are set here. The last word keeps C's default of 0 until the caller
// fills it.
template <typename C>
C decodificar_cabecera(const std::uint8_t* b) {
    C c;
    c.magia = leer_le<std::uint32_t>(b);
    c.version = leer_le<std::uint16_t>(b + 4);
    c.operacion = leer_le<std::uint16_t>(b + 6);
    c.cuenta = leer_le<std::uint32_t>(b + 8);
    return c;
}

}  // namespace

BytesCabecera codificar(const CabeceraPeticion& c) { return codificar_cabecera(c, c.reservado); }
BytesCabecera codificar(const CabeceraRespuesta& c) { return codificar_cabecera(c, c.estado); }

BytesInfo codificar(const InfoTabla& i) {
    BytesInfo b{};
    escribir_le<std::uint64_t>(b.data(), i.filas);
    escribir_le<std::uint32_t>(b.data() + 8, i.ancho);
    escribir_le<std::uint16_t>(b.data() + 12, i.escala);
    escribir_le<std::uint16_t>(b.data() + 14, i.reservado);
    escribir_le<std::uint64_t>(b.data() + 16, i.huella);
    return b;
}

CabeceraPeticion decodificar_peticion(const std::uint8_t* b) {
    auto c = decodificar_cabecera<CabeceraPeticion>(b);
    c.reservado = leer_le<std::uint32_t>(b + 12);
    return c;
}

CabeceraRespuesta decodificar_respuesta(const std::uint8_t* b) {
    auto c = decodificar_cabecera<CabeceraRespuesta>(b);
    c.estado = leer_le<std::uint32_t>(b + 12);
    return c;
}

InfoTabla decodificar_info(const std::uint8_t* b) {
    InfoTabla i;
    i.filas = leer_le<std::uint64_t>(b);
    i.ancho = leer_le<std::uint32_t>(b + 8);
    i.escala = leer_le<std::uint16_t>(b + 12);
    i.reservado = leer_le<std::uint16_t>(b + 14);
    i.huella = leer_le<std::uint64_t>(b + 16);
    return i;
}

CabeceraPeticion peticion_info() {
    CabeceraPeticion p;
    p.operacion = static_cast<std::uint16_t>(Operacion::INFO);
    return p;
}

CabeceraPeticion peticion_filas(std::uint32_t cuenta) {
    CabeceraPeticion p;
    p.operacion = static_cast<std::uint16_t>(Operacion::FILAS);
    p.cuenta = cuenta;
    return p;
}

// cuenta stays 0 by default. atender_filas sets it afterwards when it sends rows.
CabeceraRespuesta respuesta_para(const CabeceraPeticion& p, Estado estado) {
    CabeceraRespuesta r;
    r.operacion = p.operacion;
    r.estado = static_cast<std::uint32_t>(estado);
    return r;
}

// Checks run in order: a wrong magic wins over a wrong version. INFO returns before cuenta is
// checked, so any cuenta passes for it. For FILAS, 4194305 ids gives DEMASIADAS_FILAS and 4194304
// gives OK.
Estado validar_peticion(const CabeceraPeticion& p) {
    if (p.magia != MAGIA_PLE1) return Estado::MAGIA_DISTINTA;
    if (p.version != VERSION_PROTOCOLO) return Estado::VERSION_DISTINTA;
    if (p.operacion == static_cast<std::uint16_t>(Operacion::INFO)) return Estado::OK;
    if (p.operacion != static_cast<std::uint16_t>(Operacion::FILAS)) return Estado::OPERACION_DESCONOCIDA;
    if (p.cuenta > MAX_IDS_POR_PETICION) return Estado::DEMASIADAS_FILAS;
    return Estado::OK;
}

}  // namespace zelvar
