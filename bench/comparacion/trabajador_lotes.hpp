// El trabajador de casi todas las medidas: cada sistema con su fuente de lotes.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "comparacion/fuente_lotes.hpp"
#include "comparacion/rondas.hpp"
#include "comparacion/sistema.hpp"

namespace zelvar::comparacion {

struct SistemaConLotes {
    std::unique_ptr<Sistema> sistema;
    FuenteLotes lotes;
};

class TrabajadorLotes final : public Trabajador {
public:
    // `semilla` y `ancho`: los de la tabla, para comprobar filas.
    TrabajadorLotes(std::vector<SistemaConLotes> sistemas, std::uint64_t semilla, std::uint32_t ancho);

    // Una vuelta entera a una fuente cíclica (así ya se tocó todo lo que se va a pedir) o, con
    // una fuente compartida, lotes durante `plazo`. Comprueba el último lote.
    void calentar(std::size_t sistema, Instante plazo) override;
    // Trae lotes hasta que pasa el plazo, anotando lo que tarda cada uno, y luego (fuera del
    // tiempo medido) comprueba entero el último lote traído si el sistema devuelve filas y cuenta
    // los ids distintos de cada lote si pasa por la caché compartida. Falla con std::runtime_error.
    Cuenta correr(std::size_t sistema, Instante plazo) override;

private:
    SistemaConLotes& elegir(std::size_t sistema);
    void comprobar(const SistemaConLotes& s, std::span<const std::int64_t> lote) const;
    // Ids distintos del lote que empieza en `lote` (un lote de una secuencia, que no se mueve).
    std::uint64_t distintas(const std::int64_t* lote);

    std::vector<SistemaConLotes> sistemas_;
    std::uint64_t semilla_;
    std::uint32_t ancho_;
    std::vector<std::uint8_t> destino_;
    std::vector<const std::int64_t*> traidos_;                          // los lotes del turno en curso
    std::unordered_map<const std::int64_t*, std::uint64_t> distintas_;  // ya contados, por lote
};

}  // namespace zelvar::comparacion
