// Un sistema comparado: algo que, dado un lote de ids, deja sus filas en un búfer.
#pragma once

#include <cstdint>
#include <span>

namespace zelvar::comparacion {

class Sistema {
public:
    virtual ~Sistema() = default;
    // Escribe en `destino` (ids.size() × ancho bytes) la fila de cada id, en el orden de `ids`.
    // Falla con std::runtime_error con el motivo.
    virtual void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) = 0;
    // Si lo que escribe son las filas de la tabla; el bucle local solo mueve los mismos bytes.
    virtual bool devuelve_filas() const { return true; }
    // Si pasa por la caché compartida de zelvar, que cuenta un acierto o un fallo por cada id
    // distinto de cada petición.
    virtual bool pasa_por_cache() const { return false; }
};

}  // namespace zelvar::comparacion
