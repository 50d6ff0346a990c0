// Velocidad del módulo tabla: lector JSON y carga de cabeceras de miles de tensores (debe ser
// lineal en el tamaño), huella y filas reproducibles, cada uno junto a una referencia (copiar
// los mismos bytes) medida en la misma ejecución.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/json.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

// Bytes de cabecera por tensor de una fila de 8 bytes (aproximado, para elegir el número de trozos).
constexpr std::int64_t BYTES_POR_TENSOR = 100;

// Ficheros de tabla de prueba, uno por tamaño de cabecera, en un directorio que se borra al salir.
class Ficheros {
public:
    Ficheros() {
        std::string plantilla = (std::filesystem::temp_directory_path() / "zelvar-bench-tabla-XXXXXX").string();
        if (::mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp falló");
        dir_ = plantilla;
    }
    ~Ficheros() {
        std::error_code error;
        (void)std::filesystem::remove_all(dir_, error);  // limpieza al salir: nada más que hacer si falla
    }

    // Ruta de una tabla con una cabecera de unos `bytes_cabecera` bytes: trozos de una fila.
    const std::string& ruta(std::int64_t bytes_cabecera) {
        auto& ruta = rutas_[bytes_cabecera];
        if (ruta.empty()) {
            ruta = (dir_ / ("t" + std::to_string(bytes_cabecera))).string();
            OpcionesTabla o;
            o.filas = static_cast<std::uint64_t>(bytes_cabecera / BYTES_POR_TENSOR);
            o.ancho = 8;
            o.filas_por_trozo = 1;
            escribir_tabla(ruta, o);
        }
        return ruta;
    }

private:
    std::filesystem::path dir_;
    std::map<std::int64_t, std::string> rutas_;
};

Ficheros& ficheros() {
    static Ficheros f;
    return f;
}

const std::string& cabecera(std::int64_t bytes) {
    static std::map<std::int64_t, std::string> cabeceras;
    auto& c = cabeceras[bytes];
    if (c.empty()) c = leer_tabla(ficheros().ruta(bytes)).cabecera;
    return c;
}

void LeerJson(benchmark::State& estado) {
    const std::string& texto = cabecera(estado.range(0));
    for (auto _ : estado) benchmark::DoNotOptimize(leer_json(texto));
    estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations()) * static_cast<std::int64_t>(texto.size()));
    estado.counters["tensores"] = static_cast<double>(std::get<ObjetoJson>(leer_json(texto).valor).size());
}

void LeerTabla(benchmark::State& estado) {
    const std::string& ruta = ficheros().ruta(estado.range(0));
    const auto bytes = static_cast<std::int64_t>(cabecera(estado.range(0)).size());
    for (auto _ : estado) benchmark::DoNotOptimize(leer_tabla(ruta));
    estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations()) * bytes);
}

// Referencia: copiar los bytes de la cabecera a una cadena nueva (lo mínimo que hace la carga).
void ReferenciaCopiarCabecera(benchmark::State& estado) {
    const std::string& texto = cabecera(estado.range(0));
    for (auto _ : estado) {
        std::string copia(texto);
        benchmark::DoNotOptimize(copia.data());
    }
    estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations()) * static_cast<std::int64_t>(texto.size()));
}

void Huella(benchmark::State& estado) {
    const std::string datos(static_cast<std::size_t>(estado.range(0)), 'x');
    for (auto _ : estado) benchmark::DoNotOptimize(huella_de(datos));
    estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations()) * estado.range(0));
}

// Referencia: una suma de bytes, un recorrido de los mismos datos sin dependencia multiplicativa.
void ReferenciaSumarBytes(benchmark::State& estado) {
    const std::string datos(static_cast<std::size_t>(estado.range(0)), 'x');
    for (auto _ : estado) {
        std::uint64_t suma = 0;
        for (const char c : datos) suma += static_cast<std::uint8_t>(c);
        benchmark::DoNotOptimize(suma);
    }
    estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations()) * estado.range(0));
}

void FilaReproducible(benchmark::State& estado) {
    const auto ancho = static_cast<std::uint32_t>(estado.range(0));
    std::vector<std::uint8_t> fila(ancho);
    std::uint64_t n = 0;
    for (auto _ : estado) {
        fila_reproducible(7, n++, fila.data(), ancho);
        benchmark::DoNotOptimize(fila.data());
        benchmark::ClobberMemory();
    }
    estado.SetItemsProcessed(static_cast<std::int64_t>(estado.iterations()));
    estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations()) * estado.range(0));
}

// Referencia: copiar una fila del mismo ancho.
void ReferenciaCopiarFila(benchmark::State& estado) {
    const auto ancho = static_cast<std::size_t>(estado.range(0));
    std::vector<std::uint8_t> origen(ancho, 1), fila(ancho);
    for (auto _ : estado) {
        std::memcpy(fila.data(), origen.data(), ancho);
        benchmark::DoNotOptimize(fila.data());
        benchmark::ClobberMemory();
    }
    estado.SetItemsProcessed(static_cast<std::int64_t>(estado.iterations()));
    estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations()) * estado.range(0));
}

constexpr std::int64_t KIB = 1024, MIB = 1024 * KIB;

BENCHMARK(ReferenciaCopiarCabecera)->Arg(64 * KIB)->Arg(MIB)->Arg(16 * MIB)->Unit(benchmark::kMicrosecond);
BENCHMARK(LeerJson)->Arg(64 * KIB)->Arg(MIB)->Arg(16 * MIB)->Unit(benchmark::kMicrosecond);
BENCHMARK(LeerTabla)->Arg(64 * KIB)->Arg(MIB)->Arg(16 * MIB)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReferenciaSumarBytes)->Arg(16 * MIB)->Unit(benchmark::kMicrosecond);
BENCHMARK(Huella)->Arg(16 * MIB)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReferenciaCopiarFila)->Arg(128)->Arg(1024);
BENCHMARK(FilaReproducible)->Arg(128)->Arg(1024);

}  // namespace
}  // namespace zelvar

BENCHMARK_MAIN();
