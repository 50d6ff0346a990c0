// El protocolo tal como lo habla el binario zelvar-servidor: casos límite byte a byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "servidor/cliente_prueba.hpp"
#include "servidor/entorno_prueba.hpp"
#include "servidor/proceso_servidor.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/tabla.hpp"

namespace zelvar::prueba {
namespace {

// The magic the tests put in request headers. Any other value is expected to be answered with
// status 1.
constexpr std::uint32_t MAGIA = 0x31454C50;

// Appends the low `bytes` bytes of `valor`, least significant first. For example, 1000 with 2
// bytes gives E8 03.
void poner_le(std::vector<std::uint8_t>& v, std::uint64_t valor, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(static_cast<std::uint8_t>(valor >> (8 * i)));
}

// Lee la respuesta FILAS a `ids` y compara cada fila con la que debe ser.
void comprobar_filas(ClientePrueba& c, const TablaMuestra& t, const std::vector<std::uint32_t>& ids) {
    const Respuesta r = c.recibir_respuesta();
    ASSERT_EQ(r.estado, 0u);
    ASSERT_EQ(r.operacion, 2);
    ASSERT_EQ(r.cuenta, ids.size());
    const std::vector<std::uint8_t> filas = c.recibir(ids.size() * t.ancho);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::vector<std::uint8_t> esperada = t.fila(ids[i]);
        ASSERT_TRUE(std::equal(esperada.begin(), esperada.end(), filas.begin() + i * t.ancho))
            << "posición " << i << ", fila " << ids[i];
    }
}

class ServidorProtocolo : public ::testing::Test {
protected:
    // One server process and one 1000-row table of 16-byte rows are shared by every test in the
    // suite. They are built once and the port is read from the server's startup line.
    static void SetUpTestSuite() {
        directorio_ = std::make_unique<DirectorioTemporal>();
        tabla_ = escribir_muestra(directorio_->ruta(), "ple.safetensors", 1000, 16, 300, 11);
        servidor_ = std::make_unique<ProcesoServidor>(
            std::vector<std::string>{"--fichero", tabla_.ruta, "--escuchar", "127.0.0.1:0", "--hilos", "2"},
            directorio_->ruta());
        puerto_ = servidor_->puerto();
    }
    // The server goes first, so the process ends before its directory and table are removed.
    static void TearDownTestSuite() {
        servidor_.reset();
        directorio_.reset();
    }

    static inline std::unique_ptr<DirectorioTemporal> directorio_;
    static inline TablaMuestra tabla_;
    static inline std::unique_ptr<ProcesoServidor> servidor_;
    static inline std::uint16_t puerto_ = 0;
};

TEST_F(ServidorProtocolo, InfoDaLosCuarentaBytesExactosYNoConsumeNadaTrasSuCabecera) {
    // The first 16 expected bytes are the reply header. The next 24 are the row count (8 bytes),
    // width (4), scale (2), two zero bytes and the fingerprint (8), giving 40 in all.
    std::vector<std::uint8_t> esperada = {0x50, 0x4C, 0x45, 0x31, 0x01, 0x00, 0x01, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    poner_le(esperada, 1000, 8);
    poner_le(esperada, 16, 4);
    poner_le(esperada, escala_reproducible(11), 2);
    poner_le(esperada, 0, 2);
    poner_le(esperada, huella_de(leer_tabla(tabla_.ruta).cabecera), 8);

    ClientePrueba c(puerto_);
    c.enviar(cabecera(1, 0));
    EXPECT_EQ(c.recibir(40), esperada);

    // Una INFO con cuenta 5 seguida en el mismo envío de una FILAS: lo de detrás es la FILAS.
    std::vector<std::uint8_t> dos = cabecera(1, 5);
    const std::vector<std::uint8_t> filas = peticion_filas({3});
    dos.insert(dos.end(), filas.begin(), filas.end());
    c.enviar(dos);
    EXPECT_EQ(c.recibir(40), esperada);
    comprobar_filas(c, tabla_, {3});
}

TEST_F(ServidorProtocolo, PeticionesRechazadasCopianLaOperacionYCierran) {
    struct Caso {
        const char* que;
        std::vector<std::uint8_t> bytes;
        std::uint16_t operacion;
        std::uint32_t estado;
    };
    std::vector<std::uint8_t> magia_mala = cabecera(2, 1, 0x31454C51);
    poner_le(magia_mala, 7, 4);  // un id detrás que nadie leerá: la respuesta llega igual
    // Each rejection answers with the request's operation, count 0 and a status: 3 for an unknown
    // operation, 1 for a bad magic, 2 for a version other than 1, 4 for one id above 4194304, and
    // 5 for an id equal to the row count, wherever it sits.
    const Caso casos[] = {
        {"operación 7", cabecera(7, 0), 7, 3},
        {"magia distinta", magia_mala, 2, 1},
        {"versión 2", cabecera(1, 0, MAGIA, 2), 1, 2},
        {"4194305 ids, que no se envían", cabecera(2, 4194305), 2, 4},
        {"id igual a filas, el último", peticion_filas({0, 999, 1000}), 2, 5},
        {"id igual a filas, el primero", peticion_filas({1000, 1}), 2, 5},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.que);
        ClientePrueba c(puerto_);
        c.enviar(caso.bytes);
        const Respuesta r = c.recibir_respuesta();
        EXPECT_EQ(std::string(r.magia.begin(), r.magia.end()), "PLE1");
        EXPECT_EQ(r.version, 1);
        EXPECT_EQ(r.operacion, caso.operacion);
        EXPECT_EQ(r.cuenta, 0u);
        EXPECT_EQ(r.estado, caso.estado);
        // After a rejection the server closes the connection.
        EXPECT_TRUE(c.cerrada_por_el_servidor());
    }
}

TEST_F(ServidorProtocolo, CuentaCeroEsUnaCabeceraSolaYLaConexionSigue) {
    ClientePrueba c(puerto_);
    // FILAS with count 0 gets only a header, and the same connection serves the next request.
    c.enviar(cabecera(2, 0));
    const Respuesta r = c.recibir_respuesta();
    EXPECT_EQ(r.operacion, 2);
    EXPECT_EQ(r.cuenta, 0u);
    EXPECT_EQ(r.estado, 0u);
    c.enviar(peticion_filas({999}));
    comprobar_filas(c, tabla_, {999});
}

TEST_F(ServidorProtocolo, FilasEnElOrdenPedidoConRepeticionesYDeTodosLosTrozos) {
    ClientePrueba c(puerto_);
    for (const std::vector<std::uint32_t>& ids :
         {std::vector<std::uint32_t>{5, 5, 2}, {999}, {0, 299, 300, 599, 600, 899, 900, 999, 0}}) {
        c.enviar(peticion_filas(ids));
        comprobar_filas(c, tabla_, ids);
    }
    std::mt19937 azar(3);
    std::vector<std::uint32_t> ids(5000);
    for (std::uint32_t& id : ids) id = azar() % 1000;
    c.enviar(peticion_filas(ids));
    comprobar_filas(c, tabla_, ids);
}

TEST_F(ServidorProtocolo, CuatroMillonesDeIdsSeSirvenEnterosYElFlujoSigueEnPaso) {
    std::vector<std::uint32_t> ids(4194304);
    // 7919 is prime and so shares no factor with 1000, so i * 7919 mod 1000 cycles through every
    // row.
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::uint32_t>((i * 7919) % 1000);
    std::vector<std::vector<std::uint8_t>> filas;
    for (std::uint32_t f = 0; f < 1000; ++f) filas.push_back(tabla_.fila(f));

    ClientePrueba c(puerto_);
    c.enviar(peticion_filas(ids));
    const Respuesta r = c.recibir_respuesta();
    ASSERT_EQ(r.estado, 0u);
    ASSERT_EQ(r.cuenta, 4194304u);
    // 65536 rows of 16 bytes form a 1 MiB piece. 4194304 ids make exactly 64 pieces, so the loop
    // never reads a partial one.
    std::vector<std::uint8_t> trozo(65536 * 16);
    for (std::size_t hecho = 0; hecho < ids.size(); hecho += 65536) {
        c.recibir_en(trozo.data(), trozo.size());
        for (std::size_t i = 0; i < 65536; ++i) {
            const std::vector<std::uint8_t>& esperada = filas[ids[hecho + i]];
            ASSERT_TRUE(std::equal(esperada.begin(), esperada.end(), trozo.begin() + i * 16))
                << "posición " << hecho + i;
        }
    }
    // A small request afterwards shows the stream is still aligned after the large reply.
    c.enviar(peticion_filas({7}));
    comprobar_filas(c, tabla_, {7});
}

// El fichero encoge con el servidor en marcha: las filas perdidas dan SIN_ORIGEN, la conexión
// sigue en paso y las filas que quedan se siguen sirviendo. Igual con la tabla proyectada que
// copiada en memoria (la copia aún tiene las filas perdidas, pero manda el tamaño del fichero).
class ServidorTruncado : public ::testing::TestWithParam<bool> {};

TEST_P(ServidorTruncado, FilasPerdidasDanSinOrigenYLaConexionSigue) {
    DirectorioTemporal directorio;
    const TablaMuestra t = escribir_muestra(directorio.ruta(), "t.safetensors", 1000, 64, 250, 5);
    const Tabla tabla = leer_tabla(t.ruta);
    // Cutting at row 500's offset drops rows 500 to 999, as the assertion below confirms.
    const std::uint64_t corte = *desplazamiento_de_fila(tabla, 500);
    ASSERT_GT(*desplazamiento_de_fila(tabla, 999), corte);  // las filas 500 a 999 van detrás

    const bool en_memoria = GetParam();
    ProcesoServidor servidor(
        {"--fichero", t.ruta, "--escuchar", "127.0.0.1:0", "--en-memoria", en_memoria ? "si" : "no"},
        directorio.ruta());
    ClientePrueba c(servidor.puerto());
    const std::optional<std::string> arranque = servidor.esperar_linea("servidor listo");
    ASSERT_TRUE(arranque.has_value());
    // The startup line says "(copiada en memoria)" only when the server was started with
    // --en-memoria si.
    EXPECT_EQ(arranque->find("(copiada en memoria)") != std::string::npos, en_memoria) << *arranque;
    c.enviar(peticion_filas({999, 1}));
    comprobar_filas(c, t, {999, 1});

    ASSERT_EQ(truncate(t.ruta.c_str(), static_cast<off_t>(corte)), 0);
    // 20000 copies of row 3 followed by lost row 600. The whole request must still fail with
    // status 6 and count 0, sending no rows.
    std::vector<std::uint32_t> muchos(20000, 3);  // varios bloques; la fila perdida en el último
    muchos.back() = 600;
    for (const std::vector<std::uint32_t>& ids : {std::vector<std::uint32_t>{1, 600}, muchos}) {
        c.enviar(peticion_filas(ids));
        const Respuesta r = c.recibir_respuesta();
        EXPECT_EQ(r.operacion, 2);
        EXPECT_EQ(r.cuenta, 0u);
        EXPECT_EQ(r.estado, 6u);
        // An INFO after the failure shows the connection is still in step. Its 24 bytes after the
        // header are read so the next reply starts cleanly.
        c.enviar(cabecera(1, 0));
        const Respuesta info = c.recibir_respuesta();
        EXPECT_EQ(info.estado, 0u);
        c.recibir(24);
    }
    c.enviar(peticion_filas({499, 0}));
    comprobar_filas(c, t, {499, 0});
    // The server must also log a warning with the file's new size.
    EXPECT_TRUE(servidor.esperar_linea("AVISO: " + t.ruta + " mide ahora " + std::to_string(corte) + " bytes"));
}

// Names the two instances after the parameter: Proyectada for false and EnMemoria for true.
INSTANTIATE_TEST_SUITE_P(Tabla, ServidorTruncado, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnMemoria" : "Proyectada"; });

}  // namespace
}  // namespace zelvar::prueba
