// Muestreo de Zipf por rechazo e inversión: se invierte la integral de una envolvente continua
// h(x) = x^-s y se acepta el rango k redondeado cuando cae bajo la masa de k. Casi siempre se
// acepta al primer intento.
#include "comparacion/zipf.hpp"

#include <cmath>
#include <stdexcept>

namespace zelvar::comparacion {
namespace {

// log1p(x) / x, estable cerca de 0.
double log1p_entre_x(double x) {
    if (std::abs(x) > 1e-8) return std::log1p(x) / x;
    return 1.0 - x * (0.5 - x * (1.0 / 3.0 - 0.25 * x));
}

// expm1(x) / x, estable cerca de 0.
double expm1_entre_x(double x) {
    if (std::abs(x) > 1e-8) return std::expm1(x) / x;
    return 1.0 + x * 0.5 * (1.0 + x * (1.0 / 3.0) * (1.0 + 0.25 * x));
}

// Un real uniforme en [0, 1) con los 53 bits altos de una palabra.
double uniforme(std::mt19937_64& azar) { return static_cast<double>(azar() >> 11) * 0x1.0p-53; }

}  // namespace

MuestreoZipf::MuestreoZipf(std::uint64_t n, double s) : n_(n), s_(s) {
    if (n == 0) throw std::invalid_argument("zipf: hace falta al menos un rango");
    if (!(s > 0.0) || !std::isfinite(s)) throw std::invalid_argument("zipf: el exponente debe ser positivo");
    integral_x1_ = integral_h(1.5) - 1.0;
    integral_n_ = integral_h(static_cast<double>(n) + 0.5);
    corte_ = 2.0 - inversa_integral_h(integral_h(2.5) - h(2.0));
}

double MuestreoZipf::h(double x) const { return std::exp(-s_ * std::log(x)); }

// Integral de h desde 1: (x^(1-s) - 1) / (1 - s), o log(x) cuando s = 1.
double MuestreoZipf::integral_h(double x) const {
    const double lx = std::log(x);
    return expm1_entre_x((1.0 - s_) * lx) * lx;
}

double MuestreoZipf::inversa_integral_h(double x) const {
    double t = x * (1.0 - s_);
    if (t < -1.0) t = -1.0;  // solo por redondeo: la integral de h nunca baja de ahí
    return std::exp(log1p_entre_x(t) * x);
}

std::uint64_t MuestreoZipf::operator()(std::mt19937_64& azar) const {
    for (;;) {
        const double u = integral_n_ + uniforme(azar) * (integral_x1_ - integral_n_);
        const double x = inversa_integral_h(u);
        double redondeo = std::floor(x + 0.5);
        if (redondeo < 1.0) redondeo = 1.0;
        if (redondeo > static_cast<double>(n_)) redondeo = static_cast<double>(n_);
        const auto k = static_cast<std::uint64_t>(redondeo);
        if (redondeo - x <= corte_ || u >= integral_h(redondeo + 0.5) - h(redondeo)) return k;
    }
}

}  // namespace zelvar::comparacion
