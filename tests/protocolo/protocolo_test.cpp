/*
 * Checks the protocol's fixed-size binary headers. It covers the exact bytes of an info request
 * and encode/decode round trips for request, response and table-info blocks. It also covers the
 * order in which validar_peticion reports problems and how respuesta_de_zelvar accepts a response.
 * The byte checks show multibyte fields are stored little-endian and that a decoded block equals
 * the one encoded, reserved field included.
 */
#include "protocolo/protocolo.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace zelvar {
namespace {

// These 16 bytes fix the wire layout, so any change to field order, width or byte order fails here
// first.
TEST(Protocolo, BytesExactosDeUnaPeticionInfo) {
    const BytesCabecera esperados = {0x50, 0x4C, 0x45, 0x31, 0x01, 0x00, 0x01, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(codificar(peticion_info()), esperados);
}

// 0x00400000 is 4194304, the largest row count validar_peticion accepts. In little-endian its
// bytes are 00 00 40 00, so with the count starting at offset 8 the 0x40 lands at offset 10.
// reservado is set to an odd value to show it survives the round trip.
TEST(Protocolo, IdaYVueltaDeCabecerasEInfo) {
    CabeceraPeticion p = peticion_filas(0x00400000);
    p.reservado = 0xA1B2C3D4;
    const auto bp = codificar(p);
    EXPECT_EQ(bp[8], 0x00);
    EXPECT_EQ(bp[10], 0x40);
    const CabeceraPeticion p2 = decodificar_peticion(bp.data());
    EXPECT_EQ(p2.magia, MAGIA_PLE1);
    EXPECT_EQ(p2.operacion, 2);
    EXPECT_EQ(p2.cuenta, 0x00400000u);
    EXPECT_EQ(p2.reservado, 0xA1B2C3D4u);

    CabeceraRespuesta r = respuesta_para(p, Estado::SIN_ORIGEN);
    r.cuenta = 7;
    const auto br = codificar(r);
    // The state field sits at offset 12, and SIN_ORIGEN encodes there as 6. A count set after
    // respuesta_para is kept through encoding.
    EXPECT_EQ(br[12], 6);
    const CabeceraRespuesta r2 = decodificar_respuesta(br.data());
    EXPECT_TRUE(respuesta_de_zelvar(r2));
    EXPECT_EQ(r2.operacion, 2);
    EXPECT_EQ(r2.cuenta, 7u);
    EXPECT_EQ(r2.estado, 6u);

    // 2^32 in the first 64-bit field puts its only nonzero byte, 0x01, at offset 4. 0x3F80 at
    // offset 12 is stored low byte first. The last 64-bit field starts at offset 16 with 0xEF, its
    // least significant byte.
    const InfoTabla i{4294967296ull, 1048576, 0x3F80, 0, 0x0123456789ABCDEFull};
    const auto bi = codificar(i);
    EXPECT_EQ(bi[0], 0x00);
    EXPECT_EQ(bi[4], 0x01);  // 2^32 en little-endian
    EXPECT_EQ(bi[12], 0x80);
    EXPECT_EQ(bi[13], 0x3F);
    EXPECT_EQ(bi[16], 0xEF);
    EXPECT_EQ(decodificar_info(bi.data()), i);
}

// respuesta_para echoes even an invalid operation, so the client can match the error to its
// request, and it leaves the count at zero.
TEST(Protocolo, RespuestaDeErrorCopiaLaOperacion) {
    CabeceraPeticion p = peticion_info();
    p.operacion = 7;
    const CabeceraRespuesta r = respuesta_para(p, validar_peticion(p));
    EXPECT_EQ(r.operacion, 7);
    EXPECT_EQ(r.estado, 3u);
    EXPECT_EQ(r.cuenta, 0u);
}

// The last rows carry several faults at once and report only the earliest in the order magic,
// version, operation, count. Info requests ignore cuenta, and 4194304 is an inclusive limit for
// row requests.
TEST(Protocolo, ValidacionEnElOrdenDelProtocolo) {
    struct Caso {
        std::uint32_t magia;
        std::uint16_t version;
        std::uint16_t operacion;
        std::uint32_t cuenta;
        Estado esperado;
    };
    const Caso casos[] = {
        {MAGIA_PLE1, 1, 1, 99, Estado::OK},  // la cuenta de INFO no se mira
        {MAGIA_PLE1, 1, 2, 0, Estado::OK},
        {MAGIA_PLE1, 1, 2, 4194304, Estado::OK},
        {MAGIA_PLE1, 1, 2, 4194305, Estado::DEMASIADAS_FILAS},
        {MAGIA_PLE1, 1, 3, 0, Estado::OPERACION_DESCONOCIDA},
        {MAGIA_PLE1, 2, 9, 0, Estado::VERSION_DISTINTA},
        {0x31454C51, 2, 9, 0, Estado::MAGIA_DISTINTA},
    };
    for (const Caso& c : casos) {
        CabeceraPeticion p;
        p.magia = c.magia;
        p.version = c.version;
        p.operacion = c.operacion;
        p.cuenta = c.cuenta;
        EXPECT_EQ(validar_peticion(p), c.esperado) << c.operacion << " " << c.cuenta;
    }
}

// A default CabeceraRespuesta already has the expected magic and version. Changing either one
// alone makes it foreign, whatever the other fields hold.
TEST(Protocolo, SoloMagiaYVersionDecidenSiUnaRespuestaEsNuestra) {
    CabeceraRespuesta r;
    EXPECT_TRUE(respuesta_de_zelvar(r));
    r.version = 2;
    EXPECT_FALSE(respuesta_de_zelvar(r));
    r.version = 1;
    r.magia = 0;
    EXPECT_FALSE(respuesta_de_zelvar(r));
}

}  // namespace
}  // namespace zelvar
