// Rendimiento de Disco::leer_filas frente a un bucle de preads de las mismas filas repartidas
// entre el mismo número de hilos, sobre una tabla en la caché de páginas.
//
// La tabla (1 GiB, filas de 128 bytes) se escribe una vez en /dev/shm (o en ZELVAR_BENCH_DIR)
// y se borra al salir. Al final se imprime, para cada número de hilos, filas/s de los dos y
// la razón Disco / pread.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "comun/descriptor.hpp"
#include "servicio/disco.hpp"
#include "tabla/escritor.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

constexpr std::uint32_t ANCHO = 128;
constexpr std::uint64_t FILAS = (std::uint64_t{1} << 30) / ANCHO;
constexpr std::uint64_t FILAS_POR_TROZO = FILAS / 8;
constexpr std::size_t FILAS_POR_LLAMADA = 4096;

// La tabla de la prueba y lo que comparten todas las mediciones.
struct Banco {
    std::string ruta;
    Tabla tabla;
    Descriptor fd;
    std::vector<std::uint32_t> ids;            // las filas al azar de cada llamada
    std::vector<std::uint64_t> desplazamientos;  // su posición en el fichero
};

Banco* banco = nullptr;

// Borra el fichero de la tabla al salir de main, también tras un error.
struct BorrarAlSalir {
    std::string ruta;
    ~BorrarAlSalir() {
        if (!ruta.empty()) (void)std::remove(ruta.c_str());  // sin fichero que borrar no hay más que hacer
    }
};

void leer_filas_con_disco(benchmark::State& estado) {
    Disco disco;
    disco.hilos = static_cast<std::int32_t>(estado.range(0));
    disco.abrir(banco->ruta, 0);
    std::vector<std::uint8_t> destino(FILAS_POR_LLAMADA * ANCHO);
    for (auto _ : estado) {
        if (!disco.leer_filas(banco->ids, destino.data())) {
            estado.SkipWithError("leer_filas falló");
            break;
        }
        benchmark::DoNotOptimize(destino.data());
    }
    estado.SetItemsProcessed(estado.iterations() * static_cast<std::int64_t>(FILAS_POR_LLAMADA));
}

// Cada hilo de la medición lee con pread su parte de las mismas filas.
void preads_en_bucle(benchmark::State& estado) {
    const std::size_t hilos = static_cast<std::size_t>(estado.threads());
    const std::size_t i = static_cast<std::size_t>(estado.thread_index());
    const std::size_t desde = FILAS_POR_LLAMADA * i / hilos;
    const std::size_t hasta = FILAS_POR_LLAMADA * (i + 1) / hilos;
    std::vector<std::uint8_t> destino((hasta - desde) * ANCHO);
    for (auto _ : estado) {
        for (std::size_t k = desde; k < hasta; ++k) {
            const ssize_t n = ::pread(banco->fd.get(), destino.data() + (k - desde) * ANCHO, ANCHO,
                                      static_cast<off_t>(banco->desplazamientos[k]));
            if (n != static_cast<ssize_t>(ANCHO)) {
                estado.SkipWithError("pread corto");
                break;
            }
        }
        benchmark::DoNotOptimize(destino.data());
    }
    estado.SetItemsProcessed(estado.iterations() * static_cast<std::int64_t>(hasta - desde));
}

BENCHMARK(leer_filas_con_disco)->ArgName("hilos")->Arg(1)->Arg(8)->Arg(64)->UseRealTime();
BENCHMARK(preads_en_bucle)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

// Informe de consola que además guarda las filas/s de cada medición por número de hilos.
class Informe : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& mediciones) override {
        ConsoleReporter::ReportRuns(mediciones);
        for (const Run& m : mediciones) {
            if (m.run_type != Run::RT_Iteration || m.error_occurred) continue;
            const auto contador = m.counters.find("items_per_second");
            if (contador == m.counters.end()) continue;
            const double por_segundo = contador->second.value;
            if (m.run_name.function_name == "preads_en_bucle") {
                pread[m.threads] = por_segundo;
            } else {
                const std::string& args = m.run_name.args;  // "hilos:N"
                disco[std::stoll(args.substr(args.find(':') + 1))] = por_segundo;
            }
        }
    }

    void imprimir_razones() const {
        std::printf("\nfilas/s (llamadas de %zu filas al azar, tabla en caché)\n", FILAS_POR_LLAMADA);
        std::printf("%6s %14s %14s %14s %10s\n", "hilos", "Disco", "pread", "pread/hilo", "razón");
        for (const auto& [hilos, por_segundo] : disco) {
            const auto base = pread.find(hilos);
            if (base == pread.end()) continue;
            std::printf("%6lld %14.0f %14.0f %14.0f %10.2f\n", static_cast<long long>(hilos),
                        por_segundo, base->second, base->second / static_cast<double>(hilos),
                        por_segundo / base->second);
        }
    }

private:
    std::map<std::int64_t, double> disco;
    std::map<std::int64_t, double> pread;
};

std::string directorio_de_trabajo() {
    const char* elegido = std::getenv("ZELVAR_BENCH_DIR");
    return elegido && *elegido ? elegido : "/dev/shm";
}

void preparar(Banco& b) {
    b.ruta = directorio_de_trabajo() + "/zelvar-bench-disco-" + std::to_string(::getpid()) +
             ".safetensors";
    std::fprintf(stderr, "escribiendo %s (%llu filas de %u bytes)...\n", b.ruta.c_str(),
                 static_cast<unsigned long long>(FILAS), ANCHO);
    escribir_tabla(b.ruta, OpcionesTabla{FILAS, ANCHO, FILAS_POR_TROZO, 1, "ple"});
    b.tabla = leer_tabla(b.ruta);
    b.fd = Descriptor(::open(b.ruta.c_str(), O_RDONLY | O_CLOEXEC));
    if (!b.fd.valido()) throw std::runtime_error("no se puede abrir " + b.ruta);
    std::mt19937_64 azar(42);
    for (std::size_t k = 0; k < FILAS_POR_LLAMADA; ++k) {
        b.ids.push_back(static_cast<std::uint32_t>(azar() % FILAS));
        b.desplazamientos.push_back(*desplazamiento_de_fila(b.tabla, b.ids.back()));
    }
}

}  // namespace
}  // namespace zelvar

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zelvar::BorrarAlSalir borrar;
    zelvar::Banco banco;
    try {
        zelvar::preparar(banco);
        borrar.ruta = banco.ruta;
    } catch (const std::exception& error) {
        borrar.ruta = banco.ruta;
        std::fprintf(stderr, "no se pudo preparar la tabla: %s\n", error.what());
        return 1;
    }
    zelvar::banco = &banco;
    zelvar::Informe informe;
    benchmark::RunSpecifiedBenchmarks(&informe);
    informe.imprimir_razones();
    benchmark::Shutdown();
    return 0;
}
