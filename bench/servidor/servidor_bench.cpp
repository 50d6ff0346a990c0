// Filas por segundo de zelvar-servidor por loopback, para peticiones de 4096 ids de filas de
// 128 B de una tabla en la caché de páginas, con 1 y 8 conexiones; y, en la misma ejecución,
// lo mismo contra un "bucle local": un socket que contesta cada petición con una respuesta ya
// hecha de los mismos bytes, sin reunir filas. Al final imprime la razón entre ambos.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comun/bytes.hpp"
#include "comun/descriptor.hpp"
#include "comun/errores.hpp"
#include "protocolo/escucha.hpp"
#include "protocolo/protocolo.hpp"
#include "red_local.hpp"
#include "servidor/fuente_filas.hpp"
#include "servidor/servidor.hpp"
#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"

namespace zelvar {
namespace {

constexpr std::uint64_t FILAS = 1 << 20;  // 128 MiB de tabla
constexpr std::uint32_t ANCHO = 128;
constexpr std::uint32_t IDS = 4096;
constexpr std::size_t PETICION = TAM_CABECERA + IDS * 4;
constexpr std::size_t RESPUESTA = TAM_CABECERA + std::size_t{IDS} * ANCHO;

void comprobar(bool bien, const char* que) {
    if (!bien) throw std::runtime_error(std::string(que) + ": " + texto_de_error(errno));
}

// Una petición FILAS de IDS ids, con el id de la posición i igual a id_de(i).
template <typename F>
std::vector<std::uint8_t> peticion_filas_de(F id_de) {
    std::vector<std::uint8_t> p(PETICION);
    const BytesCabecera cabecera = codificar(peticion_filas(IDS));
    std::copy(cabecera.begin(), cabecera.end(), p.begin());
    for (std::uint32_t i = 0; i < IDS; ++i) escribir_le(p.data() + TAM_CABECERA + 4 * i, id_de(i));
    return p;
}

void sin_nagle(int fd) {
    const int uno = 1;
    comprobar(setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno) == 0, "TCP_NODELAY");
}

// Peticiones FILAS de 4096 ids al azar, ya en bytes.
std::vector<std::vector<std::uint8_t>> peticiones(unsigned semilla) {
    std::mt19937 azar(semilla);
    std::vector<std::vector<std::uint8_t>> v;
    for (int k = 0; k < 32; ++k) {
        v.push_back(peticion_filas_de([&](std::uint32_t) { return static_cast<std::uint32_t>(azar() % FILAS); }));
    }
    return v;
}

// zelvar-servidor en este proceso, con su bucle en un hilo.
class ServidorEnMarcha {
public:
    explicit ServidorEnMarcha(const std::string& tabla) : parada_(eventfd(0, EFD_CLOEXEC)) {
        AjustesServidor a;
        a.fichero = tabla;
        a.escuchas = {"127.0.0.1:0"};
        a.hilos = std::max(1u, std::thread::hardware_concurrency());
        servidor_ = std::make_unique<Servidor>(a);
        const std::string d = servidor_->direcciones().front();
        puerto_ = static_cast<std::uint16_t>(std::stoul(d.substr(d.rfind(':') + 1)));
        hilo_ = std::thread([this] { servidor_->servir(parada_.get()); });
    }
    ~ServidorEnMarcha() {
        const std::uint64_t uno = 1;
        (void)write(parada_.get(), &uno, sizeof uno);  // si falla, join se queda esperando: se ve
        hilo_.join();
    }
    std::uint16_t puerto() const { return puerto_; }

private:
    Descriptor parada_;
    std::unique_ptr<Servidor> servidor_;
    std::uint16_t puerto_ = 0;
    std::thread hilo_;
};

// El bucle local: por cada conexión, un hilo que lee peticiones del mismo tamaño y devuelve
// siempre la misma respuesta ya hecha.
class BucleLocal {
public:
    BucleLocal() : escucha_(abrir_escucha({"127.0.0.1", "0"}, "127.0.0.1:0", 64)), respuesta_(RESPUESTA, 0x38) {
        comprobar(fcntl(escucha_.fd.get(), F_SETFL, 0) == 0, "fcntl");  // que accept espere
        puerto_ = static_cast<std::uint16_t>(std::stoul(escucha_.direccion.substr(escucha_.direccion.rfind(':') + 1)));
        aceptador_ = std::thread([this] { aceptar(); });
    }
    ~BucleLocal() {
        (void)shutdown(escucha_.fd.get(), SHUT_RDWR);  // despierta a accept; si falla, se ve al unir
        aceptador_.join();
        for (std::thread& t : conexiones_) t.join();
    }
    std::uint16_t puerto() const { return puerto_; }

private:
    void aceptar() {
        while (true) {
            const int fd = accept4(escucha_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            sin_nagle(fd);
            conexiones_.emplace_back([this, fd] {
                const Descriptor c(fd);
                std::vector<std::uint8_t> peticion(PETICION);
                while (recibir_todo(c.get(), peticion.data(), peticion.size()) &&
                       enviar_todo(c.get(), respuesta_.data(), respuesta_.size())) {
                }
            });
        }
    }

    Escucha escucha_;
    std::vector<std::uint8_t> respuesta_;
    std::uint16_t puerto_ = 0;
    std::thread aceptador_;
    std::vector<std::thread> conexiones_;
};

struct Montaje {
    std::string directorio;
    std::unique_ptr<ServidorEnMarcha> servidor;
    std::unique_ptr<BucleLocal> bucle;
};

Montaje& montaje() {
    static Montaje m = [] {
        Montaje n;
        std::string plantilla = (std::filesystem::temp_directory_path() / "zelvar-bench-XXXXXX").string();
        comprobar(mkdtemp(plantilla.data()) != nullptr, "mkdtemp");
        n.directorio = plantilla;
        OpcionesTabla o;
        o.filas = FILAS;
        o.ancho = ANCHO;
        o.filas_por_trozo = FILAS / 4;
        o.semilla = 1;
        escribir_tabla(n.directorio + "/ple.safetensors", o);
        n.servidor = std::make_unique<ServidorEnMarcha>(n.directorio + "/ple.safetensors");
        n.bucle = std::make_unique<BucleLocal>();
        return n;
    }();
    return m;
}

// Pide todas las filas una vez (caché de páginas y proyección calientes) y comprueba una.
void calentar(std::uint16_t puerto) {
    const Descriptor c = conectar_local(puerto);
    std::vector<std::uint8_t> respuesta(RESPUESTA);
    for (std::uint32_t base = 0; base < FILAS; base += IDS) {
        const auto peticion = peticion_filas_de([&](std::uint32_t i) { return base + i; });
        comprobar(enviar_todo(c.get(), peticion.data(), peticion.size()), "petición");
        comprobar(recibir_todo(c.get(), respuesta.data(), respuesta.size()), "respuesta");
    }
    std::vector<std::uint8_t> esperada(ANCHO);
    fila_reproducible(1, FILAS - 1, esperada.data(), ANCHO);
    comprobar(std::memcmp(esperada.data(), respuesta.data() + TAM_CABECERA + (IDS - 1) * ANCHO, ANCHO) == 0,
              "la última fila no es la que debe");
}

void pedir_sin_parar(benchmark::State& estado, std::uint16_t puerto) {
    const Descriptor c = conectar_local(puerto);
    const auto lista = peticiones(static_cast<unsigned>(estado.thread_index()) + 1);
    std::vector<std::uint8_t> respuesta(RESPUESTA);
    std::size_t k = 0;
    for (auto _ : estado) {
        const auto& p = lista[k++ % lista.size()];
        if (!enviar_todo(c.get(), p.data(), p.size()) || !recibir_todo(c.get(), respuesta.data(), respuesta.size())) {
            estado.SkipWithError("el otro lado cerró");
            break;
        }
    }
    estado.SetItemsProcessed(static_cast<std::int64_t>(estado.iterations()) * IDS);
    estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations()) * RESPUESTA);
}

void BM_servidor(benchmark::State& estado) {
    static std::once_flag una_vez;
    if (estado.thread_index() == 0) std::call_once(una_vez, [] { calentar(montaje().servidor->puerto()); });
    pedir_sin_parar(estado, montaje().servidor->puerto());
}

void BM_bucle_local(benchmark::State& estado) { pedir_sin_parar(estado, montaje().bucle->puerto()); }

// Solo la reunión de filas de la proyección, sin red: el coste que el servidor añade al bucle local.
void BM_reunir(benchmark::State& estado) {
    static FuenteFilas fuente(montaje().directorio + "/ple.safetensors");
    const auto lista = peticiones(99);
    std::vector<std::uint8_t> destino(std::size_t{IDS} * ANCHO);
    const std::uint64_t tamano = fuente.tamano_actual();
    std::size_t k = 0;
    for (auto _ : estado) {
        const auto* ids = reinterpret_cast<const std::uint32_t*>(lista[k++ % lista.size()].data() + TAM_CABECERA);
        if (fuente.copiar_filas(std::span<const std::uint32_t>(ids, IDS), destino.data(), tamano) !=
            Lectura::correcta) {
            estado.SkipWithError("lectura no correcta");
            break;
        }
        benchmark::DoNotOptimize(destino.data());
    }
    estado.SetItemsProcessed(static_cast<std::int64_t>(estado.iterations()) * IDS);
}

// Varias repeticiones cortas que main() intercala al azar: en una máquina compartida la carga
// ajena cae por igual sobre el servidor y sobre el bucle local, y las razones usan medianas.
constexpr int REPETICIONES = 7;
constexpr double SEGUNDOS_POR_REPETICION = 0.5;
BENCHMARK(BM_reunir)->UseRealTime()->MinTime(SEGUNDOS_POR_REPETICION)->Repetitions(REPETICIONES);
BENCHMARK(BM_servidor)->Threads(1)->Threads(8)->UseRealTime()->MinTime(SEGUNDOS_POR_REPETICION)->Repetitions(REPETICIONES);
BENCHMARK(BM_bucle_local)->Threads(1)->Threads(8)->UseRealTime()->MinTime(SEGUNDOS_POR_REPETICION)->Repetitions(REPETICIONES);

// Guarda la mediana de filas por segundo de cada benchmark para las razones del final.
class Recuento : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            const auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) filas_por_segundo[r.benchmark_name()] = it->second.value;
        }
    }
    // Mediana de filas por segundo del benchmark `nombre` con `hilos` conexiones; 0 si no hay.
    double de(const std::string& nombre, const std::string& hilos) const {
        const std::string fin = "/threads:" + hilos + "_median";
        for (const auto& [clave, valor] : filas_por_segundo) {
            if (clave.rfind(nombre + "/", 0) == 0 && clave.size() >= fin.size() &&
                clave.compare(clave.size() - fin.size(), fin.size(), fin) == 0) {
                return valor;
            }
        }
        return 0;
    }

    std::map<std::string, double> filas_por_segundo;
};

}  // namespace
}  // namespace zelvar

int main(int argc, char** argv) {
    // Por omisión, repeticiones intercaladas al azar y solo sus resúmenes; la línea de órdenes
    // puede cambiarlo (la última aparición de una opción manda).
    // Un par que cierra no debe matar al proceso: enviar_todo lo ve como un fallo.
    (void)signal(SIGPIPE, SIG_IGN);  // no falla con una señal y una acción válidas
    std::vector<char*> argumentos{argv[0]};
    std::string intercalar = "--benchmark_enable_random_interleaving=true";
    std::string resumen = "--benchmark_display_aggregates_only=true";
    argumentos.push_back(intercalar.data());
    argumentos.push_back(resumen.data());
    for (int i = 1; i < argc; ++i) argumentos.push_back(argv[i]);
    int cuenta = static_cast<int>(argumentos.size());
    benchmark::Initialize(&cuenta, argumentos.data());
    zelvar::montaje();  // la tabla y los dos servidores, antes de medir nada
    zelvar::Recuento recuento;
    benchmark::RunSpecifiedBenchmarks(&recuento);
    for (const char* hilos : {"1", "8"}) {
        const double s = recuento.de("BM_servidor", hilos);
        const double b = recuento.de("BM_bucle_local", hilos);
        if (s == 0 || b == 0) continue;
        std::printf("%s conexiones (medianas): servidor %.1f M filas/s, bucle local %.1f M filas/s, razón %.2f\n",
                    hilos, s / 1e6, b / 1e6, s / b);
    }
    zelvar::Montaje& m = zelvar::montaje();
    m.servidor.reset();
    m.bucle.reset();
    std::error_code ignorado;  // si no se puede borrar, queda en el directorio temporal
    std::filesystem::remove_all(m.directorio, ignorado);
    benchmark::Shutdown();
    return 0;
}
