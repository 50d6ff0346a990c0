/*
 * Hands out batches of ids from a shared, read-only sequence. The counter is either private to the
 * process or lives in an anonymous shared page that forked children keep using. Both counters are
 * reduced modulo the number of batches, so the sequence repeats without end. secuencia_de_ids
 * builds such sequences padded to whole batches.
 */
#include "comparacion/fuente_lotes.hpp"

#include <sys/mman.h>

#include <atomic>
#include <stdexcept>

#include "comparacion/lotes.hpp"

namespace zelvar::comparacion {

CursorCompartido::CursorCompartido() {
    // An anonymous mapping starts zero-filled, so the first tomar returns 0.
    pagina_ = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (pagina_ == MAP_FAILED) throw std::runtime_error("no se puede reservar el cursor compartido");
}

CursorCompartido::~CursorCompartido() {
    (void)::munmap(pagina_, 4096);  // región propia: solo fallaría con argumentos inválidos
}

std::uint64_t CursorCompartido::tomar() {
    return std::atomic_ref<std::uint64_t>(*static_cast<std::uint64_t*>(pagina_)).fetch_add(1);
}

FuenteLotes::FuenteLotes(Secuencia ids, std::size_t primero, CursorCompartido* cursor)
    : ids_(std::move(ids)), lotes_(0), propio_(primero), cursor_(cursor) {
    if (!ids_ || ids_->empty() || ids_->size() % FILAS_POR_LOTE != 0) {
        throw std::invalid_argument("fuente de lotes: la secuencia debe tener lotes enteros");
    }
    lotes_ = ids_->size() / FILAS_POR_LOTE;
}

FuenteLotes FuenteLotes::ciclica(Secuencia ids, std::size_t primero) { return {std::move(ids), primero, nullptr}; }

FuenteLotes FuenteLotes::compartida(Secuencia ids, CursorCompartido& cursor) { return {std::move(ids), 0, &cursor}; }

std::span<const std::int64_t> FuenteLotes::siguiente() {
    // Example: with 32 batches, a counter value of 33 selects batch 1, which holds ids 4096 to
    // 8191 of the sequence.
    const std::uint64_t lote = (cursor_ != nullptr ? cursor_->tomar() : propio_++) % lotes_;
    return {ids_->data() + lote * FILAS_POR_LOTE, FILAS_POR_LOTE};
}

FuenteLotes::Secuencia secuencia_de_ids(const std::vector<std::uint32_t>& indices,
                                        const std::vector<std::uint32_t>* traduccion) {
    // The count is rounded up, so 5000 indices give 2 batches, and positions 5000 to 8191 reuse
    // indices 0 to 3191. Empty input yields an empty sequence, which the FuenteLotes constructor
    // rejects.
    const std::size_t lotes = (indices.size() + FILAS_POR_LOTE - 1) / FILAS_POR_LOTE;
    auto ids = std::make_shared<std::vector<std::int64_t>>(lotes * FILAS_POR_LOTE);
    for (std::size_t i = 0; i < ids->size(); ++i) {
        const std::uint32_t x = indices[i % indices.size()];
        (*ids)[i] = traduccion != nullptr ? traduccion->at(x) : x;
    }
    return ids;
}

}  // namespace zelvar::comparacion
