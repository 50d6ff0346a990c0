// Rangos de una distribución de Zipf, para los lotes sesgados de la comparación.
#pragma once

#include <cstdint>
#include <random>

namespace zelvar::comparacion {

// Rangos 1..n con probabilidad proporcional a 1 / k^s. Cada muestra cuesta un tiempo constante
// y no hay tablas, así que vale para n de cientos de millones.
class MuestreoZipf {
public:
    // n: número de rangos (al menos 1); s: exponente, positivo y finito.
    // Falla con std::invalid_argument si alguno está fuera de rango.
    MuestreoZipf(std::uint64_t n, double s);

    // Un rango en [1, n], sacado con los bits de `azar`.
    std::uint64_t operator()(std::mt19937_64& azar) const;

private:
    double h(double x) const;
    double integral_h(double x) const;
    double inversa_integral_h(double x) const;

    std::uint64_t n_;
    double s_;
    double integral_x1_;
    double integral_n_;
    double corte_;
};

}  // namespace zelvar::comparacion
