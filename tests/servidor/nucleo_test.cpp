// Piezas del núcleo del servidor: direcciones de escucha, la línea periódica y la lectura de
// filas que sobrevive a un fichero que encoge.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "protocolo/escucha.hpp"
#include "servidor/division_rapida.hpp"
#include "servidor/entorno_prueba.hpp"
#include "servidor/fuente_filas.hpp"
#include "servidor/guarda_sigbus.hpp"
#include "servidor/informe.hpp"
#include "comun/proyeccion.hpp"
#include "servidor/servidor.hpp"
#include "servidor/cliente_prueba.hpp"
#include "comun/descriptor.hpp"

namespace zelvar {
namespace {

// Each case pairs an input text with either the expected host and port strings or nullopt for a
// rejection. "::1:7000" shows that the split happens at the last colon, so an unbracketed IPv6
// host still parses. An empty host, an empty port, empty brackets and an unclosed bracket are all
// rejected.
TEST(AnalizarEscucha, SeparaPorElUltimoDosPuntosYQuitaLosCorchetes) {
    struct Caso {
        const char* texto;
        std::optional<std::pair<const char*, const char*>> esperado;
    };
    const Caso casos[] = {
        {"127.0.0.1:7000", std::pair{"127.0.0.1", "7000"}},
        {"[::1]:7000", std::pair{"::1", "7000"}},
        {"::1:7000", std::pair{"::1", "7000"}},
        {"localhost:0", std::pair{"localhost", "0"}},
        {"localhost:65535", std::pair{"localhost", "65535"}},
        // El puerto es un número decimal de 0 a 65535: ni nombres de servicio ni vueltas.
        {"0.0.0.0:http", std::nullopt},
        {"127.0.0.1:99999", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:-1", std::nullopt},
        {"127.0.0.1:1e3", std::nullopt},
        {"127.0.0.1: 7000", std::nullopt},
        {"sinpuerto", std::nullopt},
        {"host:", std::nullopt},
        {":7000", std::nullopt},
        {"[]:7000", std::nullopt},
        {"[::1:7000", std::nullopt},
        {"", std::nullopt},
    };
    // The first check is on presence, so c.esperado is only dereferenced when both sides have a
    // value. Each message carries the input text so a failing case can be identified.
    for (const Caso& c : casos) {
        const std::optional<DireccionEscucha> d = analizar_escucha(c.texto);
        ASSERT_EQ(d.has_value(), c.esperado.has_value()) << c.texto;
        if (d) {
            EXPECT_EQ(d->host, c.esperado->first) << c.texto;
            EXPECT_EQ(d->puerto, c.esperado->second) << c.texto;
        }
    }
}

// The divisors include 1, powers of two, values on both sides of 2^31 and 2^32, and 2^40. The last
// two exceed every 32-bit n, so every quotient must be 0.
TEST(DivisionRapida, DaElMismoCocienteQueLaDivisionParaTodoIdDe32Bits) {
    const std::uint64_t divisores[] = {1, 2, 3, 7, 250, 300, 1000, 4096, 65535, 1000003,
                                       2147483647, 2147483648u, 4294967295u, 4294967296ull,
                                       1ull << 40};
    std::mt19937_64 azar(5);
    for (const std::uint64_t d : divisores) {
        const DivisionRapida division(d);
        std::vector<std::uint32_t> ns = {0, 1, 4294967295u, 4294967294u};
        // These values sit where the quotient steps up by one. For large d some exceed 32 bits and
        // are dropped. For d = 2^40 even d - 1 is too big, so only the fixed and random values are
        // checked.
        for (const std::uint64_t cerca : {d - 1, d, d + 1, 2 * d - 1, 2 * d, 3 * d + 1}) {
            if (cerca <= 0xFFFFFFFFu) ns.push_back(static_cast<std::uint32_t>(cerca));
        }
        // A fixed seed (5) makes the 20000 random numerators the same on every run.
        for (int i = 0; i < 20000; ++i) ns.push_back(static_cast<std::uint32_t>(azar()));
        // n is promoted to 64 bits, so n / d is the ordinary division the fast one must match.
        for (const std::uint32_t n : ns) ASSERT_EQ(division.cociente(n), n / d) << n << " / " << d;
    }
}

// The report starts at 100 s with a 60 s period, so the first line is due at 160. revisar gets the
// cumulative rows served and reports the difference since the last line: 512 - 500 = 12. A due
// check with no new rows prints nothing.
TEST(InformeMinuto, UnaLineaPorPeriodoSoloSiSeSirvieronFilas) {
    InformeMinuto informe(segundos(100), segundos(60));
    EXPECT_EQ(informe.revisar(segundos(159), 500, 3), std::nullopt);  // aún no toca
    EXPECT_EQ(informe.revisar(segundos(160), 500, 3),
              std::optional<std::string>("último minuto: 500 filas servidas, 3 conexiones abiertas"));
    EXPECT_EQ(informe.proximo(), segundos(220));
    EXPECT_EQ(informe.revisar(segundos(220), 500, 2), std::nullopt);  // sin filas nuevas: nada
    EXPECT_EQ(informe.revisar(segundos(280), 512, 1),
              std::optional<std::string>("último minuto: 12 filas servidas, 1 conexiones abiertas"));
    // Tras un parón de varios periodos no se encadenan revisiones atrasadas.
    EXPECT_EQ(informe.revisar(segundos(1000), 513, 1),
              std::optional<std::string>("último minuto: 1 filas servidas, 1 conexiones abiertas"));
    // After the long gap the next deadline is counted from 1000, not from the missed slots.
    EXPECT_EQ(informe.proximo(), segundos(1060));
    // cerrar reports what is left (520 - 513 = 7). A second cerrar with no new rows returns
    // nullopt.
    EXPECT_EQ(informe.cerrar(520, 0),
              std::optional<std::string>("último minuto: 7 filas servidas, 0 conexiones abiertas"));
    EXPECT_EQ(informe.cerrar(520, 0), std::nullopt);
}

// El servidor dentro del proceso de la prueba, con un periodo de informe corto y su salida
// estándar llevada a un fichero mientras sirve.
TEST(ServidorEnProceso, LineaPeriodicaCuandoSeSirvenFilasYParadaPorSuDescriptor) {
    prueba::DirectorioTemporal directorio;
    const prueba::TablaMuestra t = prueba::escribir_muestra(directorio.ruta(), "t.safetensors", 100, 8, 0, 2);
    const std::string registro = directorio.ruta() + "/salida";
    // Flushing first keeps output buffered before the redirect out of the log file.
    std::fflush(stdout);
    // Keeps a copy of the real stdout so it can be restored once the server stops.
    const Descriptor salida_original(dup(1));
    {
        const Descriptor fichero(open(registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ASSERT_TRUE(fichero.valido());
        // After dup2, fd 1 points at the file, so the Descriptor holding the open file can close
        // at the end of the block.
        ASSERT_EQ(dup2(fichero.get(), 1), 1);
    }
    const auto leer_registro = [&] {
        std::ifstream f(registro);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    // The periodic line is written by the server thread at its own pace. The check polls the file
    // up to 500 times at 10 ms, about five seconds, before giving up.
    const auto esperar = [&](const std::string& texto) {
        for (int i = 0; i < 500; ++i) {
            if (leer_registro().find(texto) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };

    AjustesServidor a;
    a.fichero = t.ruta;
    // Port 0 lets the system choose a free port. direcciones() then reports the real one.
    a.escuchas = {"127.0.0.1:0"};
    a.hilos = 2;
    // A 100 ms period makes the report line appear within the wait above.
    a.periodo_informe = ms(100);
    Servidor servidor(a);
    const std::string direccion = servidor.direcciones().front();
    // The eventfd is the stop signal that servir watches. Writing to it at the end makes the serve
    // loop return so the thread can be joined.
    const Descriptor parada(eventfd(0, EFD_CLOEXEC));
    std::thread bucle([&] { servidor.servir(parada.get()); });
    {
        // The port is the text after the last colon of the reported address.
        prueba::ClientePrueba c(static_cast<std::uint16_t>(std::stoul(direccion.substr(direccion.rfind(':') + 1))));
        c.enviar(prueba::peticion_filas({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_EQ(c.recibir_respuesta().cuenta, 10u);
        // The ten requested rows of 8 bytes each, read off so the reply is fully consumed.
        c.recibir(80);
        // The client is still connected here, hence "1 conexiones abiertas".
        EXPECT_TRUE(esperar("último minuto: 10 filas servidas, 1 conexiones abiertas"));
    }
    const std::uint64_t uno = 1;
    // An eventfd write must be exactly 8 bytes, the counter value added.
    EXPECT_EQ(write(parada.get(), &uno, sizeof uno), 8);
    bucle.join();
    // Flushes the server's buffered output into the file before stdout goes back.
    std::fflush(stdout);
    ASSERT_EQ(dup2(salida_original.get(), 1), 1);

    const std::string texto = leer_registro();
    EXPECT_NE(texto.find("servidor listo: tabla "), std::string::npos) << texto;
    EXPECT_NE(texto.find("escuchando en " + direccion), std::string::npos) << texto;
    EXPECT_NE(texto.find("servidor detenido"), std::string::npos) << texto;
    // Una sola línea periódica: los periodos sin filas no escriben nada.
    EXPECT_EQ(texto.find("último minuto"), texto.rfind("último minuto")) << texto;
}

// Row 64 is the first id outside this table, since it has 64 rows of 4096 bytes.
class FuenteQueEncoge : public ::testing::Test {
protected:
    void SetUp() override {
        // Filas de una página: cortar el fichero deja páginas enteras de filas fuera.
        tabla_ = prueba::escribir_muestra(directorio_.ruta(), "t.safetensors", 64, 4096, 16, 8);
        // The source lives in an optional so it can be opened in SetUp, after the table file has
        // been written.
        fuente_.emplace(tabla_.ruta);
    }
    // Cuts the file at the byte where `fila` starts, so that row and everything stored after it in
    // the file are lost. The offset is dereferenced without a check, so `fila` must be a row of
    // the table.
    void truncar_en_fila(std::uint32_t fila) {
        const std::uint64_t corte = *desplazamiento_de_fila(fuente_->tabla(), fila);
        ASSERT_EQ(truncate(tabla_.ruta.c_str(), static_cast<off_t>(corte)), 0);
    }

    prueba::DirectorioTemporal directorio_;
    prueba::TablaMuestra tabla_;
    std::optional<FuenteFilas> fuente_;
};

TEST_F(FuenteQueEncoge, CopiaLeeLasFilasYDiceQueIdsNoSonDeLaTabla) {
    // The repeated 40 and the last row, 63, check request order and duplicates. The destination
    // holds one 4096-byte slot per id, in request order.
    const std::vector<std::uint32_t> ids = {40, 3, 40, 63};
    std::vector<std::uint8_t> destino(ids.size() * 4096);
    const std::uint64_t tamano = fuente_->tamano_actual();
    // On an intact file the current size covers every row the table declares.
    EXPECT_GE(tamano, fuente_->tamano_necesario());
    ASSERT_EQ(fuente_->copiar_filas(ids, destino.data(), tamano), Lectura::correcta);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(std::equal(destino.begin() + i * 4096, destino.begin() + (i + 1) * 4096,
                               tabla_.fila(ids[i]).begin()))
            << i;
    }
    // 64 equals the row count, so it is the first id outside the table.
    const std::vector<std::uint32_t> con_64 = {1, 64};
    EXPECT_EQ(fuente_->copiar_filas(con_64, destino.data(), tamano), Lectura::fuera_de_tabla);
    EXPECT_EQ(fuente_->revisar_filas(con_64, tamano), Lectura::fuera_de_tabla);
    // Una fila fuera de la tabla pesa más que una que no se puede leer.
    EXPECT_EQ(fuente_->revisar_filas(std::vector<std::uint32_t>{63, 64}, 100), Lectura::fuera_de_tabla);
}

TEST_F(FuenteQueEncoge, UnaFilaCortadaDaSinOrigenAunqueLaCopiaNoSepaQueEncogio) {
    std::vector<std::uint8_t> destino(4096);
    const std::uint64_t antes = fuente_->tamano_actual();
    const std::vector<std::uint32_t> fila_40 = {40};
    ASSERT_EQ(fuente_->copiar_filas(fila_40, destino.data(), antes), Lectura::correcta);
    // Row 40 starts after row 32, so its page is gone after this cut.
    truncar_en_fila(32);

    // Con el tamaño viejo la copia llega a tocar la página perdida: SIGBUS, que se recoge; y
    // otra vez en el mismo hilo (la señal no debe quedar bloqueada tras el primer salto).
    EXPECT_EQ(fuente_->copiar_filas(fila_40, destino.data(), antes), Lectura::sin_origen);
    EXPECT_EQ(fuente_->copiar_filas(fila_40, destino.data(), antes), Lectura::sin_origen);
    // With the new size the missing row is reported as sin_origen, both by the copy and by the
    // check.
    const std::uint64_t ahora = fuente_->tamano_actual();
    EXPECT_LT(ahora, antes);
    EXPECT_EQ(fuente_->copiar_filas(fila_40, destino.data(), ahora), Lectura::sin_origen);
    EXPECT_EQ(fuente_->revisar_filas(fila_40, ahora), Lectura::sin_origen);
    // Las filas que quedan se siguen leyendo, también después del salto.
    const std::vector<std::uint32_t> fila_5 = {5};
    // Row 5's bytes are still within the file, so even the old size reads it correctly.
    ASSERT_EQ(fuente_->copiar_filas(fila_5, destino.data(), antes), Lectura::correcta);
    EXPECT_EQ(destino, tabla_.fila(5));
}

// La copia en memoria trae los bytes del fichero y no admite un fichero más corto que lo pedido.
TEST(CopiaEnMemoria, CopiaLosBytesYRechazaUnFicheroCorto) {
    prueba::DirectorioTemporal directorio;
    const std::string ruta = directorio.ruta() + "/datos";
    std::vector<std::uint8_t> bytes(20000);
    std::mt19937 azar(4);
    // A fixed seed (4) gives the same 20000 bytes on each run.
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(azar());
    {
        std::ofstream f(ruta, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const Descriptor fd(open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valido());
    // Reads exactly the requested number of bytes into memory, so the copy's length and contents
    // must equal the file.
    const Proyeccion copia = Proyeccion::copia_en_memoria(fd.get(), bytes.size(), ruta.c_str());
    ASSERT_EQ(copia.largo(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), copia.datos()));
    // Asking for one byte more than the file holds must throw. The message names both the file's
    // end (20000) and the requested end (20001).
    try {
        (void)Proyeccion::copia_en_memoria(fd.get(), bytes.size() + 1, ruta.c_str());
        ADD_FAILURE() << "un fichero corto no debe copiarse";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "no se puede leer " + ruta + ": acaba en el byte 20000 y sus filas llegan al 20001");
    }
}

// Un SIGBUS fuera de una copia vigilada no se traga: el proceso cae como sin la guarda.
TEST(GuardaSigbus, UnSigbusFueraDeLaGuardaNoSeTraga) {
    // The "threadsafe" death-test style runs the child by re-executing the test binary rather than
    // forking the threaded process as it is.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    prueba::DirectorioTemporal directorio;
    const std::string ruta = directorio.ruta() + "/datos";
    // 65536 bytes of 7 span 16 pages of 4096. Truncating to 4096 later leaves only the first page,
    // so offset 40000 falls on a lost page.
    std::vector<std::uint8_t> datos(65536, 7);
    std::FILE* f = std::fopen(ruta.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(datos.data(), 1, datos.size(), f), datos.size());
    ASSERT_EQ(std::fclose(f), 0);
    Descriptor fd(open(ruta.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.valido());
    const Proyeccion p(fd.get(), datos.size(), ruta.c_str());

    // Una copia vigilada deja el manejador puesto; la página 10 ya no existe tras truncar.
    struct Copia {
        const std::uint8_t* origen;
        std::uint8_t byte;
    } copia{p.datos() + 40000, 0};
    // The unary + turns the captureless lambda into a plain function pointer taking void*. The
    // volatile read forces a real memory access.
    const auto leer = +[](void* c) {
        auto& k = *static_cast<Copia*>(c);
        k.byte = *reinterpret_cast<const volatile std::uint8_t*>(k.origen);
    };
    // Returns true when the callback finished without a SIGBUS, and false when the guard caught
    // one.
    ASSERT_TRUE(copiar_con_guarda(p.datos(), p.largo(), leer, &copia));
    EXPECT_EQ(copia.byte, 7);
    ASSERT_EQ(ftruncate(fd.get(), 4096), 0);
    EXPECT_FALSE(copiar_con_guarda(p.datos(), p.largo(), leer, &copia));

    // Outside the guard the read must kill the child. Exit code 3 or 4 would mean the read
    // returned, with or without the byte 7, so the predicate rejects both and accepts any other
    // ending.
    EXPECT_EXIT(
        {
            const std::uint8_t b = *reinterpret_cast<const volatile std::uint8_t*>(p.datos() + 40000);
            _exit(b == 7 ? 3 : 4);
        },
        [](int estado) { return !WIFEXITED(estado) || (WEXITSTATUS(estado) != 3 && WEXITSTATUS(estado) != 4); },
        "");
}

}  // namespace
}  // namespace zelvar
