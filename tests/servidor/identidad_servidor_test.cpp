// La identidad de la tabla que sirve el binario: fichero reescrito en su sitio, ficheros que no
// son tablas y direcciones de escucha mal formadas.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "servidor/cliente_prueba.hpp"
#include "servidor/entorno_prueba.hpp"
#include "servidor/proceso_servidor.hpp"
#include "tabla/apoyo_ficheros.hpp"

namespace zelvar::prueba {
namespace {

constexpr std::uint64_t FILAS = 4000;
constexpr std::uint32_t ANCHO = 64;
constexpr std::uint32_t SIN_ORIGEN = 6;

// Lo que vio un cliente que pide filas sin parar.
struct Cuentas {
    std::atomic<std::uint64_t> buenas{0};     // respuestas de estado 0 con las filas de la semilla 1
    std::atomic<std::uint64_t> ajenas{0};     // filas de estado 0 que no son de la semilla 1
    std::atomic<std::uint64_t> sin_origen{0};
};

// Pide tandas de filas al azar hasta `parar`, reconectando si el servidor corta, y compara cada
// fila entregada como buena con la de la tabla vieja.
void pedir_sin_parar(std::uint16_t puerto, const TablaMuestra& vieja, const std::atomic<bool>& parar, Cuentas& c) {
    std::uint64_t x = 12345;
    while (!parar.load()) {
        try {
            ClientePrueba cliente(puerto, std::chrono::seconds(5));
            while (!parar.load()) {
                std::vector<std::uint32_t> ids((x % 3 == 0) ? 9000 : 16);  // a veces de varios bloques
                for (auto& id : ids) {
                    x = x * 6364136223846793005ull + 1442695040888963407ull;
                    id = static_cast<std::uint32_t>((x >> 33) % FILAS);
                }
                cliente.enviar(peticion_filas(ids));
                const Respuesta r = cliente.recibir_respuesta();
                if (r.estado == SIN_ORIGEN) {
                    c.sin_origen.fetch_add(1);
                    continue;
                }
                ASSERT_EQ(r.estado, 0u);
                const std::vector<std::uint8_t> filas = cliente.recibir(ids.size() * ANCHO);
                std::uint64_t malas = 0;
                for (std::size_t k = 0; k < ids.size(); ++k) {
                    if (std::memcmp(filas.data() + k * ANCHO, vieja.fila(ids[k]).data(), ANCHO) != 0) ++malas;
                }
                c.ajenas.fetch_add(malas);
                if (malas == 0) c.buenas.fetch_add(1);
            }
        } catch (const std::exception&) {
            // El servidor cortó una respuesta ya empezada: se vuelve a conectar.
        }
    }
}

// Espera a que `condicion` se cumpla, como mucho 30 s; false si no llega.
template <typename F>
bool esperar_hasta(F condicion) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condicion()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ServidorIdentidad : public ::testing::Test {
protected:
    void SetUp() override {
        vieja_ = escribir_muestra(dir_.ruta(), "ple.safetensors", FILAS, ANCHO, 1000, 1);
        nueva_ = escribir_muestra(dir_.ruta(), "nueva.safetensors", FILAS, ANCHO, 1000, 2);
        envejecer(vieja_.ruta);
    }

    // Sirve la tabla vieja, la copia nueva encima en su sitio con un cliente pidiendo y devuelve
    // lo que vio el cliente.
    void copiar_bajo_carga(ProcesoServidor& p, Cuentas& c, const std::string& linea) {
        const std::uint16_t puerto = p.puerto();
        std::atomic<bool> parar{false};
        std::jthread cliente([&] { pedir_sin_parar(puerto, vieja_, parar, c); });
        EXPECT_TRUE(esperar_hasta([&] { return c.buenas.load() >= 20; }));
        for (int i = 0; i < 3; ++i) copiar_encima(nueva_.ruta, vieja_.ruta, 4096);
        // La cabecera se relee cuando llegan peticiones: se sigue pidiendo hasta ver la línea.
        EXPECT_TRUE(p.esperar_linea(linea, std::chrono::seconds(20))) << p.salida();
        const std::uint64_t hasta = c.buenas.load() + c.sin_origen.load() + 20;
        EXPECT_TRUE(esperar_hasta([&] { return c.buenas.load() + c.sin_origen.load() >= hasta; }));
        parar.store(true);
    }

    DirectorioTemporal dir_;
    TablaMuestra vieja_;
    TablaMuestra nueva_;
};

TEST_F(ServidorIdentidad, OtraTablaCopiadaEncimaNuncaSaleConLaHuellaVieja) {
    ProcesoServidor p({"--fichero", vieja_.ruta, "--escuchar", "127.0.0.1:0", "--hilos", "2"}, dir_.ruta());
    Cuentas c;
    copiar_bajo_carga(p, c, "AVISO: " + vieja_.ruta + " es ahora otra tabla");
    EXPECT_EQ(c.ajenas.load(), 0u);
    EXPECT_GT(c.sin_origen.load(), 0u);
    EXPECT_NE(p.salida().find(vieja_.ruta + " no tiene sello"), std::string::npos);  // aviso del arranque
}

// Con copia en memoria las filas son las de la tabla anunciada, copiada al arrancar: se siguen
// sirviendo (mientras el fichero tenga su tamaño), y el cambio solo se registra.
TEST_F(ServidorIdentidad, ConCopiaEnMemoriaSigueSirviendoLaTablaAnunciada) {
    ProcesoServidor p({"--fichero", vieja_.ruta, "--escuchar", "127.0.0.1:0", "--en-memoria", "si"}, dir_.ruta());
    Cuentas c;
    copiar_bajo_carga(p, c, "se siguen sirviendo las filas de la copia en memoria");
    EXPECT_EQ(c.ajenas.load(), 0u);
}

TEST_F(ServidorIdentidad, FifoYDirectorioNoSonTablas) {
    const std::string fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string ruta;
        std::string razon;
    } casos[] = {
        {fifo, "no es un fichero regular (una FIFO)"},
        {dir_.ruta(), "es un directorio, no una tabla"},
    };
    for (const auto& caso : casos) {
        for (const char* memoria : {"no", "si"}) {
            ProcesoServidor p({"--fichero", caso.ruta, "--escuchar", "127.0.0.1:0", "--en-memoria", memoria},
                              dir_.ruta());
            EXPECT_EQ(p.esperar_fin(std::chrono::seconds(5)), 1) << caso.ruta;  // ni se cuelga ni arranca
            EXPECT_NE(p.salida().find("ERROR: no se puede abrir " + caso.ruta + ": " + caso.razon), std::string::npos)
                << p.salida();
        }
    }
}

TEST_F(ServidorIdentidad, PuertosNoValidosSonErrorDeLineaDeOrdenes) {
    for (const std::string puerto : {"99999", "65536", "-1", "abc", "", "1e3", " 7000", "7000 ", "+80", "http"}) {
        for (const std::string host : {"127.0.0.1", "[::1]"}) {
            const std::string d = host + ":" + puerto;
            ProcesoServidor p({"--fichero", vieja_.ruta, "--escuchar", d}, dir_.ruta());
            EXPECT_EQ(p.esperar_fin(std::chrono::seconds(5)), 2) << d;
            EXPECT_EQ(p.errores(), "dirección no válida para --escuchar: " + d +
                                       " (se espera host:puerto o [v6]:puerto, con el puerto un número decimal de 0 "
                                       "a 65535)\n");
        }
    }
}

}  // namespace
}  // namespace zelvar::prueba
