// Filas reconocibles para las pruebas: cada fila lleva su id, una versión, un relleno que depende
// de ambos y una suma de control, de modo que una mezcla de dos escrituras o una fila de otro id
// se detectan.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace zelvar::prueba {

inline std::uint32_t suma_de_control(const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t suma = 0;
    for (std::size_t i = 0; i < n; ++i)
        suma += static_cast<std::uint32_t>(bytes[i]) * static_cast<std::uint32_t>(i + 1);
    return suma;
}

// Llena `fila` (12 <= ancho <= 160) con la fila `id` en su versión `version`. Es barata a
// propósito: las pruebas de concurrencia la rehacen para revisar cada acierto.
inline void rellenar_fila(std::uint32_t id, std::uint32_t version, std::uint32_t ancho, std::uint8_t* fila) {
    std::memcpy(fila, &id, 4);
    std::memcpy(fila + 4, &version, 4);
    // Toda palabra de 8 bytes del relleno depende de los 8 bytes de `mezcla`.
    const std::uint64_t mezcla = (std::uint64_t{id} << 32 | version) * 0x9E3779B97F4A7C15ULL + 1;
    for (std::uint32_t i = 8; i + 4 < ancho; ++i) {
        fila[i] = static_cast<std::uint8_t>((mezcla >> (8 * (i % 8))) + i);
    }
    const std::uint32_t suma = suma_de_control(fila, ancho - 4);
    std::memcpy(fila + ancho - 4, &suma, 4);
}

inline std::vector<std::uint8_t> fila_de(std::uint32_t id, std::uint32_t ancho, std::uint32_t version = 0) {
    std::vector<std::uint8_t> fila(ancho);
    rellenar_fila(id, version, ancho, fila.data());
    return fila;
}

enum class Revision { buena, rota, ajena };

// Revisa una fila leída como `id`: `ajena` si es entera pero de otro id, `rota` si no es ninguna
// versión completa de ninguna fila.
inline Revision revisar_fila(std::uint32_t id, std::uint32_t ancho, const std::uint8_t* fila) {
    std::uint32_t su_id;
    std::uint32_t version;
    std::memcpy(&su_id, fila, 4);
    std::memcpy(&version, fila + 4, 4);
    std::uint8_t esperada[160];
    rellenar_fila(su_id, version, ancho, esperada);
    if (std::memcmp(esperada, fila, ancho) != 0) return Revision::rota;
    return su_id == id ? Revision::buena : Revision::ajena;
}

}  // namespace zelvar::prueba
