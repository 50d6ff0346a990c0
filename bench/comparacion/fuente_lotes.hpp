// De dónde saca cada proceso de medida su siguiente lote de ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zelvar::comparacion {

// Un contador en memoria compartida (anónima) que los procesos hijos heredan del que lo crea;
// lo avanzan todos con sumas atómicas. Se suelta al destruirse.
class CursorCompartido {
public:
    // Falla con std::runtime_error si no se puede reservar la página.
    CursorCompartido();
    ~CursorCompartido();
    CursorCompartido(const CursorCompartido&) = delete;
    CursorCompartido& operator=(const CursorCompartido&) = delete;

    // Devuelve el valor y lo aumenta en uno, de forma atómica entre procesos.
    std::uint64_t tomar();

private:
    void* pagina_;
};

// Lotes de FILAS_POR_LOTE ids tomados en orden de una secuencia compartida (de solo lectura)
// cuya longitud es un múltiplo de FILAS_POR_LOTE; al acabarse vuelve a empezar.
class FuenteLotes {
public:
    using Secuencia = std::shared_ptr<const std::vector<std::int64_t>>;

    // Recorre `ids` desde el lote `primero` con un contador propio del proceso.
    // Falla con std::invalid_argument si `ids` está vacía o no es múltiplo del lote.
    static FuenteLotes ciclica(Secuencia ids, std::size_t primero);
    // Reparte los lotes de `ids` entre todos los procesos que comparten `cursor` (que debe vivir
    // más que la fuente): ninguno recibe un lote que otro ya tomó mientras no se dé la vuelta.
    static FuenteLotes compartida(Secuencia ids, CursorCompartido& cursor);

    // El siguiente lote: FILAS_POR_LOTE ids dentro de la secuencia.
    std::span<const std::int64_t> siguiente();
    // Lotes de la secuencia entera.
    std::size_t lotes() const { return lotes_; }
    // Si la reparte un cursor compartido (si no, la recorre en ciclo este proceso solo).
    bool compartida() const { return cursor_ != nullptr; }

private:
    FuenteLotes(Secuencia ids, std::size_t primero, CursorCompartido* cursor);

    Secuencia ids_;
    std::size_t lotes_;
    std::size_t propio_;
    CursorCompartido* cursor_;
};

// Convierte índices en ids de fila: `traduccion`[i] cuando hay traducción, si no el propio i;
// añade al final los primeros ids que falten para completar el último lote.
FuenteLotes::Secuencia secuencia_de_ids(const std::vector<std::uint32_t>& indices,
                                        const std::vector<std::uint32_t>* traduccion);

}  // namespace zelvar::comparacion
