/*
 * Checks a system's fetched rows byte for byte: for each id it rebuilds the expected row from the
 * seed into one reused buffer and compares it with the slot at i · ancho of `destino`, stopping at
 * the first mismatch.
 */
#include "comparacion/comprobar.hpp"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tabla/filas_reproducibles.hpp"

namespace zelvar::comparacion {

void comprobar_filas(std::uint64_t semilla, std::span<const std::int64_t> ids, const std::uint8_t* destino,
                     std::uint32_t ancho) {
    std::vector<std::uint8_t> esperada(ancho);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        fila_reproducible(semilla, static_cast<std::uint64_t>(ids[i]), esperada.data(), ancho);
        if (std::memcmp(esperada.data(), destino + i * ancho, ancho) != 0) {
            throw std::runtime_error("fila equivocada para el id " + std::to_string(ids[i]) + " (posición " +
                                     std::to_string(i) + ")");
        }
    }
}

}  // namespace zelvar::comparacion
