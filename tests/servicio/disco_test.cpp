/*
 * Tests Disco, which serves fixed-width rows of a table file. The expectations show that a call
 * with at most eight rows, or a Disco with zero reader threads, is read directly in the caller,
 * while longer calls are cut into batches of eight rows that reader threads take from a queue.
 * Each Disco is opened on a freshly written table, and its output is compared with
 * fila_reproducible under the same seed. Lotes is plugged into al_repartir_lote to record every
 * batch and to hold one reader, so that, with esperar_en_cola, a test can queue requests in a
 * known order before letting the reader go. Other tests cover failing reads, leer_fila on its own,
 * destruction with work pending, many callers, the fingerprint check in abrir and the storage
 * warnings.
 */
#include "servicio/disco.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "apoyo/directorio_temporal.hpp"
#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/sello.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

// The table is written and every expected row is computed with this seed, so both sides must use
// the same value or every comparison fails.
constexpr std::uint64_t SEMILLA = 7;
// With 32 rows per chunk, 100 rows give four chunks, the last holding rows 96 to 99; the
// truncation and missing-chunk tests rely on this layout.
constexpr std::uint64_t FILAS = 100;
constexpr std::uint32_t ANCHO = 64;
constexpr std::uint64_t FILAS_POR_TROZO = 32;  // cuatro trozos: 32, 32, 32 y 4 filas

using Lote = std::tuple<const void*, std::uint64_t, std::uint64_t>;

// Anota los lotes que reparten los lectores y puede retener al lector del primero que cumpla
// una condición hasta que la prueba lo suelte.
class Lotes {
public:
    // Only the first batch that satisfies the condition is held: anotar stops checking once
    // retenido_ is set, and nothing ever clears it.
    void retener_si(std::function<bool(const Lote&)> condicion) { condicion_ = std::move(condicion); }

    // The hook captures this, so the Lotes must outlive the Disco that calls it; every test
    // declares its Lotes before the Disco, so the Disco and its readers go first.
    std::function<void(const void*, std::uint64_t, std::uint64_t)> gancho() {
        return [this](const void* p, std::uint64_t v, std::uint64_t e) { anotar(Lote{p, v, e}); };
    }

    // Returns once a reader is parked inside anotar; that reader takes no further batch until
    // soltar is called.
    void esperar_retenido() {
        std::unique_lock cerrojo(cerrojo_);
        cambio_.wait(cerrojo, [&] { return retenido_; });
    }

    // suelto_ is never cleared, so after this call no batch can be held again; notify_all wakes
    // the held reader.
    void soltar() {
        std::lock_guard cerrojo(cerrojo_);
        suelto_ = true;
        cambio_.notify_all();
    }

    // Returns a copy taken under the lock, in the order the hook was called.
    std::vector<Lote> vistos() const {
        std::lock_guard cerrojo(cerrojo_);
        return vistos_;
    }

private:
    // Every batch is recorded before the hold decision, so the held batch also appears in vistos.
    // The wait releases cerrojo_, which lets other readers record their batches (they return at
    // once because retenido_ is set) and lets soltar take the lock.
    void anotar(const Lote& lote) {
        std::unique_lock cerrojo(cerrojo_);
        vistos_.push_back(lote);
        if (retenido_ || !condicion_ || !condicion_(lote)) return;
        retenido_ = true;
        cambio_.notify_all();
        cambio_.wait(cerrojo, [&] { return suelto_; });
    }

    std::function<bool(const Lote&)> condicion_;
    mutable std::mutex cerrojo_;
    std::condition_variable cambio_;
    std::vector<Lote> vistos_;
    bool retenido_ = false;
    bool suelto_ = false;
};

// Row k of the result sits at k * ANCHO, the layout leer_filas is expected to fill, so whole
// buffers can be compared directly.
std::vector<std::uint8_t> filas_esperadas(const std::vector<std::uint32_t>& ids) {
    std::vector<std::uint8_t> filas(ids.size() * ANCHO);
    for (std::size_t k = 0; k < ids.size(); ++k) {
        fila_reproducible(SEMILLA, ids[k], filas.data() + k * ANCHO, ANCHO);
    }
    return filas;
}

// `n` filas repartidas por todos los trozos, con alguna repetida.
std::vector<std::uint32_t> ids_variados(std::size_t n, std::uint64_t salto = 37) {
    std::vector<std::uint32_t> ids(n);
    // With the default step 37, k = 0, 1, 2, 3 give 3, 40, 77 and 14 (114 % 100), which fall in
    // chunks 0, 1, 2 and 0, so even short lists touch several chunks.
    for (std::size_t k = 0; k < n; ++k) ids[k] = static_cast<std::uint32_t>((k * salto + 3) % FILAS);
    return ids;
}

// Espera sin dormir a que `disco` tenga `n` peticiones en cola.
void esperar_en_cola(const Disco& disco, std::size_t n) {
    while (disco.peticiones_en_cola() != n) std::this_thread::yield();
}

// Each test gets a new table in its own temporary directory, written in SetUp, so truncating or
// sealing it in one test does not affect the others.
class DiscoPrueba : public ::testing::Test {
protected:
    void SetUp() override {
        ruta_ = directorio_ / "tabla.safetensors";
        escribir_tabla(ruta_, OpcionesTabla{FILAS, ANCHO, FILAS_POR_TROZO, SEMILLA, "ple"});
    }

    // Abre `disco` con `hilos` lectores y el gancho de `lotes`.
    void abrir(Disco& disco, std::int32_t hilos, Lotes& lotes) {
        // Threads and hook are set before abrir. The expected fingerprint 0 opens the file without
        // a match, as AbrirCargaLaTablaYCompruebaLaHuella shows.
        disco.hilos = hilos;
        disco.al_repartir_lote = lotes.gancho();
        disco.abrir(ruta_, 0);
    }

    const DirectorioTemporal directorio_{"/tmp"};
    std::string ruta_;
};

// lotes holds the expected batches as [start, end) positions within the call's id list.
struct CasoReparto {
    std::int32_t hilos;
    std::size_t filas;
    std::set<std::pair<std::uint64_t, std::uint64_t>> lotes;  // vacío: lectura directa
};

TEST_F(DiscoPrueba, HastaOchoFilasOSinLectoresSeLeeDirectoYSiNoEnLotesDeOcho) {
    // Eight rows or zero threads give no batches. Past eight rows, 17 rows split as 8 + 8 + 1 into
    // {0,8}, {8,16} and {16,17}, and 100 rows split into twelve full batches plus {96,100},
    // whatever the thread count.
    const CasoReparto casos[] = {
        {1, 0, {}},
        {1, 1, {}},
        {1, 8, {}},
        {1, 9, {{0, 8}, {8, 9}}},
        {1, 17, {{0, 8}, {8, 16}, {16, 17}}},
        {0, 20, {}},
        {4, 24, {{0, 8}, {8, 16}, {16, 24}}},
        {3, 100, {{0, 8}, {8, 16}, {16, 24}, {24, 32}, {32, 40}, {40, 48}, {48, 56},
                  {56, 64}, {64, 72}, {72, 80}, {80, 88}, {88, 96}, {96, 100}}},
    };
    for (const CasoReparto& caso : casos) {
        SCOPED_TRACE("hilos " + std::to_string(caso.hilos) + ", filas " + std::to_string(caso.filas));
        Lotes lotes;
        Disco disco;
        abrir(disco, caso.hilos, lotes);
        const std::vector<std::uint32_t> ids = ids_variados(caso.filas);
        std::vector<std::uint8_t> destino(ids.size() * ANCHO);

        EXPECT_TRUE(disco.leer_filas(ids, destino.data()));
        EXPECT_EQ(destino, filas_esperadas(ids));
        // filas_leidas counts the rows of each successful call, on either path.
        EXPECT_EQ(disco.filas_leidas.load(), caso.filas);

        const std::vector<Lote> vistos = lotes.vistos();
        std::set<std::pair<std::uint64_t, std::uint64_t>> repartidos;
        // All batches of one call carry the same request pointer as the first one recorded.
        for (const auto& [peticion, v, e] : vistos) {
            repartidos.insert({v, e});
            EXPECT_EQ(peticion, std::get<0>(vistos.front()));
        }
        // The size check catches a batch handed out twice, which the set would collapse into one
        // entry.
        EXPECT_EQ(vistos.size(), caso.lotes.size());
        EXPECT_EQ(repartidos, caso.lotes);
    }
}

TEST_F(DiscoPrueba, DosPeticionesGrandesSeTurnanDeOchoEnOcho) {
    Lotes lotes;
    Disco disco;
    // Hold the very first batch, which belongs to previa.
    lotes.retener_si([](const Lote&) { return true; });
    abrir(disco, 1, lotes);

    // Una petición previa retiene al único lector mientras se encolan las dos de 20 filas.
    const std::vector<std::uint32_t> previa = ids_variados(9, 11);
    const std::vector<std::uint32_t> primera = ids_variados(20, 13);
    const std::vector<std::uint32_t> segunda = ids_variados(20, 17);
    std::vector<std::uint8_t> d0(previa.size() * ANCHO), d1(primera.size() * ANCHO),
        d2(segunda.size() * ANCHO);
    auto r0 = std::async(std::launch::async, [&] { return disco.leer_filas(previa, d0.data()); });
    lotes.esperar_retenido();
    auto r1 = std::async(std::launch::async, [&] { return disco.leer_filas(primera, d1.data()); });
    // previa still counts while its reader is held, so the queue reaches 2 with primera and 3 with
    // segunda. Waiting for each count makes sure primera enters before segunda.
    esperar_en_cola(disco, 2);
    auto r2 = std::async(std::launch::async, [&] { return disco.leer_filas(segunda, d2.data()); });
    esperar_en_cola(disco, 3);
    lotes.soltar();

    EXPECT_TRUE(r0.get());
    EXPECT_TRUE(r1.get());
    EXPECT_TRUE(r2.get());
    EXPECT_EQ(d0, filas_esperadas(previa));
    EXPECT_EQ(d1, filas_esperadas(primera));
    EXPECT_EQ(d2, filas_esperadas(segunda));
    // 9 + 20 + 20 = 49 rows.
    EXPECT_EQ(disco.filas_leidas.load(), 49u);

    const std::vector<Lote> vistos = lotes.vistos();
    // 2 batches for previa, plus 3 batches each (8 + 8 + 4) for the two 20-row calls.
    ASSERT_EQ(vistos.size(), 8u);
    const void* p0 = std::get<0>(vistos[0]);
    // Pointers are taken by position, relying on the order checked below: primera's first batch is
    // at index 2 and segunda's at index 3.
    const void* p1 = std::get<0>(vistos[2]);
    const void* p2 = std::get<0>(vistos[3]);
    EXPECT_NE(p0, p1);
    EXPECT_NE(p0, p2);
    EXPECT_NE(p1, p2);
    // previa finishes first; then the two waiting calls alternate one batch at a time instead of
    // one of them running to completion.
    const std::vector<Lote> orden = {
        {p0, 0, 8},  {p0, 8, 9},   {p1, 0, 8},   {p2, 0, 8},
        {p1, 8, 16}, {p2, 8, 16}, {p1, 16, 20}, {p2, 16, 20},
    };
    EXPECT_EQ(vistos, orden);
}

TEST_F(DiscoPrueba, FicheroTruncadoTrasAbrirFallaLaLlamadaEntera) {
    Lotes lotes;
    Disco disco;
    // El lector se retiene en el segundo lote, cuando el primero (el que falla) ya está hecho.
    lotes.retener_si([](const Lote& l) { return std::get<1>(l) == 8; });
    abrir(disco, 1, lotes);
    // Se corta el fichero a mitad de la fila 99: las demás siguen enteras.
    const std::uint64_t corte = *desplazamiento_de_fila(disco.tabla(), 99) + ANCHO / 2;
    ASSERT_EQ(::truncate(ruta_.c_str(), static_cast<off_t>(corte)), 0);
    // Bytes still equal to this value were never written by the read.
    constexpr std::uint8_t CENTINELA = 0xA5;

    // Directa: se para en la primera fila que falla y no toca las siguientes.
    const std::vector<std::uint32_t> pocas = {1, 99, 2, 3};
    std::vector<std::uint8_t> d_pocas(pocas.size() * ANCHO, CENTINELA);
    // Four rows take the direct path: index 0 (row 1) is written, index 1 (row 99) fails and its
    // bytes are left unchecked, and indices 2 and 3 keep the sentinel.
    EXPECT_FALSE(disco.leer_filas(pocas, d_pocas.data()));
    const std::vector<std::uint8_t> esperadas_pocas = filas_esperadas(pocas);
    EXPECT_TRUE(std::equal(d_pocas.begin(), d_pocas.begin() + ANCHO, esperadas_pocas.begin()));
    EXPECT_TRUE(std::all_of(d_pocas.begin() + 2 * ANCHO, d_pocas.end(),
                            [](std::uint8_t b) { return b == CENTINELA; }));

    // Por la cola: el lote de la fila 99 salta el resto de sus filas, los demás se leen y la
    // llamada no vuelve hasta que están todos.
    std::vector<std::uint32_t> muchas = ids_variados(24, 13);  // sin la fila 99
    // Index 3 lies in the first batch {0,8}: rows 0 to 2 are read, row 3 fails, rows 4 to 7 are
    // skipped, and batches {8,16} and {16,24} are still read.
    muchas[3] = 99;
    std::vector<std::uint8_t> d_muchas(muchas.size() * ANCHO, CENTINELA);
    auto resultado =
        std::async(std::launch::async, [&] { return disco.leer_filas(muchas, d_muchas.data()); });
    lotes.esperar_retenido();
    // While the reader is held on the second batch, the failure in the first batch must not let
    // the call return early.
    EXPECT_EQ(resultado.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    lotes.soltar();
    EXPECT_FALSE(resultado.get());

    // Three batches of eight: the failure does not drop the rest of the request.
    EXPECT_EQ(lotes.vistos().size(), 3u);
    const std::vector<std::uint8_t> esperadas_muchas = filas_esperadas(muchas);
    EXPECT_TRUE(std::equal(d_muchas.begin(), d_muchas.begin() + 3 * ANCHO, esperadas_muchas.begin()));
    EXPECT_TRUE(std::all_of(d_muchas.begin() + 4 * ANCHO, d_muchas.begin() + 8 * ANCHO,
                            [](std::uint8_t b) { return b == CENTINELA; }));
    EXPECT_TRUE(std::equal(d_muchas.begin() + 8 * ANCHO, d_muchas.end(),
                           esperadas_muchas.begin() + 8 * ANCHO));
    // Neither failed call adds to filas_leidas, even for the rows it did copy.
    EXPECT_EQ(disco.filas_leidas.load(), 0u);
}

TEST_F(DiscoPrueba, FilaDeUnTrozoInexistenteFallaPorAmbosCaminos) {
    Lotes lotes;
    Disco disco;
    // With two threads, 3 rows go direct and 12 rows go to the queue, so each path meets the
    // missing chunk.
    abrir(disco, 2, lotes);
    // Cuatro trozos de 32 filas nominales: la fila 130 caería en el trozo 4, que no existe.
    for (std::size_t n : {std::size_t{3}, std::size_t{12}}) {
        std::vector<std::uint32_t> ids = ids_variados(n);
        // Row 130 would be in chunk 4 (130 / 32), past the four chunks that exist.
        ids[1] = 130;
        std::vector<std::uint8_t> destino(ids.size() * ANCHO);
        EXPECT_FALSE(disco.leer_filas(ids, destino.data())) << n << " filas";
    }
    EXPECT_EQ(disco.filas_leidas.load(), 0u);
}

TEST(LeerFila, UnaLecturaExactaDelAnchoYNingunaSiElTrozoNoExiste) {
    // mkstemp fills in the X's and returns an open descriptor; unlinking right away leaves the
    // data reachable only through that descriptor.
    char plantilla[] = "/tmp/zelvar-fila-XXXXXX";
    const int crudo = mkstemp(plantilla);
    ASSERT_GE(crudo, 0);
    Descriptor fd(crudo);
    (void)::unlink(plantilla);  // el descriptor basta; el nombre sobra
    std::vector<std::uint8_t> contenido(200);
    // Byte i of the file holds i, so the bytes a read returns show the offset they came from.
    std::iota(contenido.begin(), contenido.end(), std::uint8_t{0});
    ASSERT_EQ(::write(fd.get(), contenido.data(), contenido.size()), 200);

    // Un solo trozo de 4 filas de 16 bytes desde el byte 10. Tras él el fichero sigue con
    // datos, así que una lectura de la fila 4 (trozo 1, que no existe) llegaría a entregarlos.
    Tabla tabla;
    tabla.ancho = 16;
    tabla.filas_por_trozo = 4;
    tabla.filas = 4;
    // Row r of this chunk starts at 10 + 16 r: row 3 starts at 58, and the chunk's last byte is
    // 73.
    tabla.trozos = {Trozo{0, 4, 10}};
    Tabla corta = tabla;
    corta.trozos = {Trozo{0, 4, 180}};  // la fila 1 empieza en 196: solo quedan 4 bytes
    struct Caso {
        const Tabla* tabla;
        int fd;
        std::uint64_t fila;
        std::optional<std::size_t> desde;  // dónde empieza la fila en `contenido`, si se lee
        bool intacto;                      // si falla, el destino queda sin tocar
    };
    // Rows 4 and 9 fall in chunks 1 and 2, which do not exist, and must not pick up the bytes past
    // the chunk. Row 1 of corta is a short read, after which the destination may have been
    // touched. Descriptor -1 fails without writing.
    const Caso casos[] = {
        {&tabla, fd.get(), 0, 10, false},     {&tabla, fd.get(), 3, 58, false},
        {&tabla, fd.get(), 4, {}, true},      {&tabla, fd.get(), 9, {}, true},
        {&corta, fd.get(), 0, 180, false},    {&corta, fd.get(), 1, {}, false},
        {&tabla, -1, 0, {}, true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE("fila " + std::to_string(caso.fila) + ", fd " + std::to_string(caso.fd));
        std::vector<std::uint8_t> destino(16, 0xEE);
        // The return value must be true exactly when a start offset is given.
        EXPECT_EQ(leer_fila(caso.fd, *caso.tabla, caso.fila, destino.data()), caso.desde.has_value());
        if (caso.desde) {
            EXPECT_TRUE(std::equal(destino.begin(), destino.end(), contenido.begin() + *caso.desde));
        }
        if (caso.intacto) {
            EXPECT_EQ(destino, std::vector<std::uint8_t>(16, 0xEE));
        }
    }
}

TEST_F(DiscoPrueba, DestruirloTerminaLasPeticionesEncoladas) {
    Lotes lotes;
    auto disco = std::make_unique<Disco>();
    lotes.retener_si([](const Lote&) { return true; });
    // One thread with its first batch held, as in DosPeticionesGrandesSeTurnanDeOchoEnOcho.
    abrir(*disco, 1, lotes);

    const std::vector<std::uint32_t> previa = ids_variados(9, 11);
    const std::vector<std::uint32_t> encolada = ids_variados(20, 13);
    std::vector<std::uint8_t> d0(previa.size() * ANCHO), d1(encolada.size() * ANCHO);
    Disco& referencia = *disco;
    auto r0 = std::async(std::launch::async, [&] { return referencia.leer_filas(previa, d0.data()); });
    lotes.esperar_retenido();
    auto r1 = std::async(std::launch::async, [&] { return referencia.leer_filas(encolada, d1.data()); });
    esperar_en_cola(referencia, 2);

    // La destrucción pide la parada con el lector retenido y la cola llena; el resultado no
    // depende de que la parada llegue antes de soltarlo, pero la pausa lo hace lo normal.
    auto destruccion = std::async(std::launch::async, [&] { disco.reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lotes.soltar();
    destruccion.get();

    EXPECT_TRUE(r0.get());
    EXPECT_TRUE(r1.get());
    EXPECT_EQ(d0, filas_esperadas(previa));
    EXPECT_EQ(d1, filas_esperadas(encolada));
    // 2 batches for previa plus 3 for the queued call: the queued request is read in full, not
    // dropped.
    EXPECT_EQ(lotes.vistos().size(), 5u);
}

TEST_F(DiscoPrueba, MuchosLlamantesALaVez) {
    Lotes lotes;
    Disco disco;
    abrir(disco, 4, lotes);
    constexpr int LLAMANTES = 6;
    constexpr int VUELTAS = 40;
    std::vector<std::future<std::uint64_t>> llamantes;
    for (int i = 0; i < LLAMANTES; ++i) {
        llamantes.push_back(std::async(std::launch::async, [&disco, i] {
            std::mt19937_64 azar(static_cast<std::uint64_t>(i));
            std::uint64_t leidas = 0;
            for (int vuelta = 0; vuelta < VUELTAS; ++vuelta) {
                // Sizes 0 to 40 cover empty, direct and queued calls, with repeated ids likely.
                std::vector<std::uint32_t> ids(azar() % 41);
                for (std::uint32_t& id : ids) id = static_cast<std::uint32_t>(azar() % FILAS);
                std::vector<std::uint8_t> destino(ids.size() * ANCHO);
                // ~0 marks failure; 40 calls of at most 40 rows each can never add up to it.
                if (!disco.leer_filas(ids, destino.data())) return ~std::uint64_t{0};
                if (destino != filas_esperadas(ids)) return ~std::uint64_t{0};
                leidas += ids.size();
            }
            return leidas;
        }));
    }
    std::uint64_t total = 0;
    for (auto& llamante : llamantes) {
        const std::uint64_t leidas = llamante.get();
        ASSERT_NE(leidas, ~std::uint64_t{0});
        total += leidas;
    }
    // Matching the sum across callers shows that every row is counted once, none lost or doubled
    // between threads.
    EXPECT_EQ(disco.filas_leidas.load(), total);
    // Once every call has returned, nothing is left in the queue.
    EXPECT_EQ(disco.peticiones_en_cola(), 0u);
}

std::string en_hexadecimal(std::uint64_t valor) {
    char texto[17];
    // Sixteen lowercase hex digits, zero padded; 17 bytes leave room for the terminator.
    std::snprintf(texto, sizeof texto, "%016llx", static_cast<unsigned long long>(valor));
    return texto;
}

TEST_F(DiscoPrueba, AbrirCargaLaTablaYCompruebaLaHuella) {
    const std::uint64_t huella = huella_de(leer_tabla(ruta_).cabecera);

    // Both 0 and the table's own fingerprint open the file.
    for (std::uint64_t esperada : {std::uint64_t{0}, huella}) {
        Disco disco;
        disco.hilos = 2;
        disco.abrir(ruta_, esperada);
        EXPECT_GE(disco.fd(), 0);
        EXPECT_EQ(disco.ruta(), ruta_);
        EXPECT_EQ(disco.tabla().filas, FILAS);
        EXPECT_EQ(disco.tabla().ancho, ANCHO);
    }

    Disco otra;
    // Flipping the top and bottom bits always gives a value different from huella.
    const std::uint64_t del_servidor = huella ^ 0x8000000000000001;
    try {
        otra.abrir(ruta_, del_servidor);
        FAIL() << "abrió una tabla con otra huella";
    } catch (const std::runtime_error& error) {
        // The message names the path, the table's fingerprint and the expected one, both as 16 hex
        // digits.
        EXPECT_EQ(std::string(error.what()), ruta_ + " es otra tabla (huella " + en_hexadecimal(huella) +
                                                 ", el servidor " + en_hexadecimal(del_servidor) + ")");
    }
    // A rejected open leaves no descriptor and no path behind.
    EXPECT_EQ(otra.fd(), -1);
    EXPECT_EQ(otra.ruta(), "");

    Disco sin_fichero;
    const std::string falta = directorio_ / "no-existe";
    try {
        sin_fichero.abrir(falta, 0);
        FAIL() << "abrió un fichero que no existe";
    } catch (const std::runtime_error& error) {
        // rfind at position 0 is a prefix test; whatever follows the colon is not checked.
        EXPECT_EQ(std::string(error.what()).rfind("no se puede abrir " + falta + ": ", 0), 0u)
            << error.what();
    }
}

TEST(AvisoDeAlmacenamiento, BloquesGrandesAntesQueZfsYNadaEnLoCorriente) {
    const std::string bloques_128 =
        "AVISO: /datos/t.safetensors está en bloques de 128 KB: cada fila leída del disco lee un "
        "bloque entero (en bancada-1, 1 MB → unas 3.000 filas/s, 4 KB → 95.000). Pon la tabla en "
        "un sistema de ficheros con bloques de 4 KB (XFS o ext4)";
    const std::string bloques_16 =
        "AVISO: /datos/t.safetensors está en bloques de 16 KB: cada fila leída del disco lee un "
        "bloque entero (en bancada-1, 1 MB → unas 3.000 filas/s, 4 KB → 95.000). Pon la tabla en "
        "un sistema de ficheros con bloques de 4 KB (XFS o ext4)";
    const std::string zfs =
        "AVISO: /datos/t.safetensors está en ZFS: las lecturas al azar de 4 KB no pasan de unas "
        "95.000/s (en bancada-1; XFS en el mismo NVMe, 426.000). Para el agente sin servidor, "
        "mejor XFS o ext4";
    constexpr std::int64_t EXT4 = 0xEF53;
    constexpr std::int64_t ZFS = 0x2fc12fc1;
    struct Caso {
        std::optional<std::int64_t> bloque;
        std::optional<std::int64_t> tipo;
        std::optional<std::string> aviso;
    };
    // A block size above 16384 warns with its size in KB (16385 still reads as 16 KB) and takes
    // precedence over ZFS. ZFS warns only when the block size is at most 16384 or unknown. ext4 or
    // an unknown type, with a small or unknown block size, gives no warning.
    const Caso casos[] = {
        {4096, EXT4, std::nullopt},
        {16384, EXT4, std::nullopt},
        {16385, EXT4, bloques_16},
        {131072, EXT4, bloques_128},
        {131072, ZFS, bloques_128},
        {131072, std::nullopt, bloques_128},
        {4096, ZFS, zfs},
        {16384, ZFS, zfs},
        {std::nullopt, ZFS, zfs},
        {std::nullopt, EXT4, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::to_string(caso.bloque.value_or(-1)) + " / " + std::to_string(caso.tipo.value_or(-1)));
        EXPECT_EQ(aviso_de_almacenamiento("/datos/t.safetensors", caso.bloque, caso.tipo), caso.aviso);
    }
}

TEST_F(DiscoPrueba, AbrirUnaTablaSelladaEnUnAlmacenamientoCorrienteNoRegistraNada) {
    (void)sellar_tabla(ruta_);
    struct stat estado {};
    struct statfs sistema {};
    ASSERT_EQ(::stat(ruta_.c_str(), &estado), 0);
    ASSERT_EQ(::statfs(ruta_.c_str(), &sistema), 0);
    // Same thresholds as the warning cases above: the test is skipped where the temporary
    // directory itself would trigger a warning, since it expects silence.
    if (estado.st_blksize > 16384 || sistema.f_type == 0x2fc12fc1) {
        GTEST_SKIP() << "el directorio temporal está en un almacenamiento que avisa";
    }
    Disco disco;
    disco.hilos = 1;
    ::testing::internal::CaptureStdout();
    disco.abrir(ruta_, 0);
    // Empty output: a sealed table on ordinary storage prints nothing at all.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(DiscoPrueba, AbrirUnaTablaSinSelloLoAvisa) {
    Disco disco;
    disco.hilos = 1;
    ::testing::internal::CaptureStdout();
    disco.abrir(ruta_, 0);
    // Only the presence of the warning is checked; other output may come with it.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("AVISO: " + ruta_ + " no tiene sello"), std::string::npos);
}

}  // namespace
}  // namespace zelvar
