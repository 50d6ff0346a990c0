// Accesos atómicos a los campos del fichero mapeado (uso interno de la caché).
// Todo campo que otro proceso o hilo puede escribir a la vez se lee y escribe a través de
// std::atomic_ref, también los bytes de la fila, copiados como palabras de 8 bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "cliente/cache/formato_cache.hpp"

namespace zelvar::interno {

// El fichero lo comparten procesos distintos: solo sirven atómicos sin cerrojos.
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint8_t>::is_always_lock_free);

inline constexpr std::size_t PALABRAS_FILA = ANCHO_MAXIMO_CACHE / 8;

template <typename T>
std::atomic_ref<T> atomico(T& campo) {
    return std::atomic_ref<T>(campo);
}

// Las barreras del protocolo de secuencia. ThreadSanitizer no modela las barreras (g++ avisa
// con -Wtsan); no le hace falta aquí: todo acceso compartido a la ranura es atómico, así que no
// hay datos no atómicos cuya carrera pudiera pasar por alto.
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
inline void barrera_liberar() { std::atomic_thread_fence(std::memory_order_release); }
inline void barrera_adquirir() { std::atomic_thread_fence(std::memory_order_acquire); }
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

inline std::uint64_t* palabras_de(Ranura& r) {
    // `fila` está alineada a 8 dentro de la ranura y las ranuras lo están en el mapeo.
    return reinterpret_cast<std::uint64_t*>(r.fila);
}

// Copia los `ancho` bytes de la fila de `r` en `destino` palabra a palabra, con cargas relajadas.
inline void leer_bytes(Ranura& r, std::uint32_t ancho, std::uint8_t* destino) {
    std::uint64_t* origen = palabras_de(r);
    const std::size_t enteras = ancho / 8;
    for (std::size_t i = 0; i < enteras; ++i) {
        const std::uint64_t palabra = atomico(origen[i]).load(std::memory_order_relaxed);
        std::memcpy(destino + 8 * i, &palabra, 8);
    }
    const std::size_t resto = ancho % 8;
    if (resto == 0) return;
    const std::uint64_t palabra = atomico(origen[enteras]).load(std::memory_order_relaxed);
    std::memcpy(destino + 8 * enteras, &palabra, resto);
}

// Escribe los `ancho` bytes de `fila` en `r` como palabras con almacenamientos relajados. Los
// bytes de la última palabra más allá de `ancho` conservan su valor (solo hay un escritor).
inline void escribir_palabras(Ranura& r, std::uint32_t ancho, const std::uint8_t* fila) {
    std::uint64_t* destino = palabras_de(r);
    const std::size_t enteras = ancho / 8;
    for (std::size_t i = 0; i < enteras; ++i) {
        std::uint64_t palabra;
        std::memcpy(&palabra, fila + 8 * i, 8);
        atomico(destino[i]).store(palabra, std::memory_order_relaxed);
    }
    const std::size_t resto = ancho % 8;
    if (resto == 0) return;
    std::uint64_t palabra = atomico(destino[enteras]).load(std::memory_order_relaxed);
    std::memcpy(&palabra, fila + 8 * enteras, resto);
    atomico(destino[enteras]).store(palabra, std::memory_order_relaxed);
}

// Verdadero si `magia` vale "ZELVCHE1". Cargas de adquisición: quien la ve escrita ve también
// los campos que se escribieron antes que ella.
inline bool magia_valida(CabeceraCache& h) {
    for (std::size_t i = 0; i < sizeof(h.magia); ++i) {
        if (atomico(h.magia[i]).load(std::memory_order_acquire) != MAGIA_CACHE[i]) return false;
    }
    return true;
}

// Escribe "ZELVCHE1" con almacenamientos de liberación, después de los demás campos.
inline void escribir_magia(CabeceraCache& h) {
    for (std::size_t i = 0; i < sizeof(h.magia); ++i) {
        atomico(h.magia[i]).store(MAGIA_CACHE[i], std::memory_order_release);
    }
}

// Pone `magia` a cero: desde aquí ningún cliente nuevo acepta el fichero.
inline void borrar_magia(CabeceraCache& h) {
    for (char& c : h.magia) atomico(c).store('\0', std::memory_order_seq_cst);
}

}  // namespace zelvar::interno
