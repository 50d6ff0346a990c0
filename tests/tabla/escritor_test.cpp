#include "tabla/escritor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "comun/descriptor.hpp"
#include "tabla/directorio_temporal.hpp"
#include "tabla/f8.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

std::vector<std::uint8_t> leer_fila(const std::string& ruta, const Tabla& t, std::uint64_t fila) {
    const Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valido());
    const auto desplazamiento = desplazamiento_de_fila(t, fila);
    EXPECT_TRUE(desplazamiento.has_value());
    std::vector<std::uint8_t> bytes(t.ancho);
    const ssize_t leidos = ::pread(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(desplazamiento.value_or(0)));
    EXPECT_EQ(leidos, static_cast<ssize_t>(t.ancho));
    return bytes;
}

std::vector<std::uint8_t> fila_esperada(std::uint64_t semilla, std::uint64_t fila, std::uint32_t ancho) {
    std::vector<std::uint8_t> bytes(ancho);
    fila_reproducible(semilla, fila, bytes.data(), ancho);
    return bytes;
}

TEST(EscribirTabla, VariosTrozosConElUltimoCorto) {
    const DirectorioTemporal dir;
    const std::string ruta = dir / "tabla.safetensors";
    OpcionesTabla o;
    o.filas = 2999;
    o.ancho = 257;
    o.filas_por_trozo = 1000;
    o.semilla = 42;
    std::uint64_t ultimo = 0, total = 0;
    escribir_tabla(ruta, o, [&](std::uint64_t hecho, std::uint64_t de) {
        EXPECT_GE(hecho, ultimo);
        ultimo = hecho;
        total = de;
    });
    EXPECT_EQ(ultimo, total);
    EXPECT_EQ(std::filesystem::file_size(ruta), total);

    const Tabla t = leer_tabla(ruta);
    EXPECT_EQ(t.filas, 2999u);
    EXPECT_EQ(t.ancho, 257u);
    EXPECT_EQ(t.filas_por_trozo, 1000u);
    ASSERT_EQ(t.trozos.size(), 3u);
    EXPECT_EQ(t.trozos[2].filas, 999);
    EXPECT_EQ(t.escala, escala_reproducible(42));
    EXPECT_EQ(t.inicio_datos % 8, 0u);
    for (const std::uint64_t fila : {0u, 1u, 999u, 1000u, 2500u, 2998u}) {
        EXPECT_EQ(leer_fila(ruta, t, fila), fila_esperada(42, fila, 257)) << "fila " << fila;
    }
    // Solo queda el fichero final, sin temporales al lado.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.ruta()), {}), 1);
}

}  // namespace
}  // namespace zelvar
