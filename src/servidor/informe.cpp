/*
 * Produces the periodic summary line: the object holds the next deadline and the cumulative row
 * total seen at the last close, so each line reports only the rows served since the previous one.
 */
#include "servidor/informe.hpp"

#include "comun/formatear.hpp"

namespace zelvar {

InformeMinuto::InformeMinuto(Instante inicio, Instante periodo)
    : periodo_(periodo), proximo_(inicio + periodo) {}

std::optional<std::string> InformeMinuto::revisar(Instante ahora, std::uint64_t filas_servidas,
                                                  std::size_t conexiones) {
    if (ahora < proximo_) return std::nullopt;
    proximo_ += periodo_;
    // Tras un parón largo no se recuperan los periodos perdidos de golpe.
    if (proximo_ <= ahora) proximo_ = ahora + periodo_;
    return cerrar(filas_servidas, conexiones);
}

std::optional<std::string> InformeMinuto::cerrar(std::uint64_t filas_servidas,
                                                 std::size_t conexiones) {
    // Unsigned difference of running totals: 1500 then 2300 gives 800.
    const std::uint64_t nuevas = filas_servidas - anteriores_;
    anteriores_ = filas_servidas;
    if (nuevas == 0) return std::nullopt;
    return formatear("último minuto: {} filas servidas, {} conexiones abiertas", nuevas, conexiones);
}

}  // namespace zelvar
