#include "tabla/filas_reproducibles.hpp"

#include <bit>
#include <cstddef>
#include <cstring>


namespace zelvar {
namespace {

constexpr std::uint64_t DORADO = 0x9e3779b97f4a7c15ull;

// Mezclador de 64 bits (el final de splitmix64): biyectivo y con buena avalancha.
constexpr std::uint64_t mezclar(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

// Cambia 0x7F y 0xFF (los NaN de E4M3) por 0x7E y 0xFE en cada byte de la palabra:
// sumar 1 a los 7 bits bajos solo llega al bit alto cuando valen 0x7F.
constexpr std::uint64_t sin_nan(std::uint64_t x) {
    constexpr std::uint64_t BAJOS = 0x7f7f7f7f7f7f7f7full;
    constexpr std::uint64_t UNOS = 0x0101010101010101ull;
    constexpr std::uint64_t ALTOS = 0x8080808080808080ull;
    const std::uint64_t llevada = ((x & BAJOS) + UNOS) & ALTOS;
    return x ^ (llevada >> 7);
}

// Palabra `i` de la fila cuya base es `base`, en bytes little-endian.
constexpr std::uint64_t palabra(std::uint64_t base, std::uint64_t i) {
    return sin_nan(mezclar(base + i * DORADO));
}

void copiar_le(std::uint8_t* destino, std::uint64_t valor, std::size_t n) {
    for (std::size_t b = 0; b < n; ++b) destino[b] = static_cast<std::uint8_t>(valor >> (8 * b));
}

// Los 8 bytes de `valor` en little-endian: una sola escritura en las máquinas que ya lo son.
void copiar_palabra_le(std::uint8_t* destino, std::uint64_t valor) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(destino, &valor, sizeof valor);
    } else {
        copiar_le(destino, valor, sizeof valor);
    }
}

}  // namespace

void fila_reproducible(std::uint64_t semilla, std::uint64_t fila, std::uint8_t* destino,
                       std::uint32_t ancho) {
    const std::uint64_t base = mezclar(mezclar(semilla) ^ (fila * DORADO + 1));
    const std::uint32_t palabras = ancho / 8;
    for (std::uint32_t i = 0; i < palabras; ++i) copiar_palabra_le(destino + 8 * i, palabra(base, i));
    const std::uint32_t resto = ancho % 8;
    if (resto != 0) copiar_le(destino + 8 * palabras, palabra(base, palabras), resto);
}

std::uint16_t escala_reproducible(std::uint64_t semilla) {
    // Exponente entre 2^-10 y 2^-3 (sesgo 127), signo positivo, mantisa de la mezcla.
    const std::uint64_t h = mezclar(semilla ^ 0x5ca1ab1eull);
    const auto exponente = static_cast<std::uint16_t>(117 + (h & 7));
    const auto mantisa = static_cast<std::uint16_t>((h >> 8) & 0x7f);
    return static_cast<std::uint16_t>((exponente << 7) | mantisa);
}

}  // namespace zelvar
