// Resumen SHA-256 (FIPS 180-4), incremental: para sellar los datos de una tabla en flujo.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvar {

class Sha256 {
public:
    using Resumen = std::array<std::uint8_t, 32>;

    Sha256();
    // Añade `n` bytes al mensaje.
    void anadir(const void* datos, std::size_t n);
    // Cierra el mensaje y devuelve su resumen; después el objeto no sirve (créese otro).
    Resumen terminar();

private:
    void bloque(const std::uint8_t* b);

    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> pendiente_{};
    std::size_t en_pendiente_ = 0;
    std::uint64_t total_ = 0;  // bytes añadidos
};

// Los 32 bytes de `r` como 64 cifras hexadecimales en minúsculas.
std::string hexadecimal(const Sha256::Resumen& r);

// SHA-256 de `texto`, en hexadecimal.
std::string sha256_de(std::string_view texto);

}  // namespace zelvar
