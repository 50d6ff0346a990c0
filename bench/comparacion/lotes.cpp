/*
 * Produces the benchmark's id streams and drives each system through them. Index vectors come from
 * a seeded mt19937_64: either uniform indices, or Zipf ranks folded onto the table and spread by
 * PermutacionAfin. FuenteLotes serves these cyclically or through a CursorCompartido.
 * TrabajadorLotes warms each system, times batch fetches into one reused row buffer, then checks
 * rows and counts distinct ids.
 */
#include "comparacion/lotes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tabla/filas_reproducibles.hpp"

namespace zelvar::comparacion {
namespace {

// log1p(x) / x, estable cerca de 0.
double log1p_entre_x(double x) {
    // Below the threshold the division loses precision, and at 0 it would be 0/0, so the series 1
    // − x/2 + x²/3 − x³/4 is used instead.
    if (std::abs(x) > 1e-8) return std::log1p(x) / x;
    return 1.0 - x * (0.5 - x * (1.0 / 3.0 - 0.25 * x));
}

// expm1(x) / x, estable cerca de 0.
double expm1_entre_x(double x) {
    // This is the series 1 + x/2 + x²/6 + x³/24. At x = 0 it gives exactly 1, which makes
    // integral_h equal log(x) when s = 1.
    if (std::abs(x) > 1e-8) return std::expm1(x) / x;
    return 1.0 + x * 0.5 * (1.0 + x * (1.0 / 3.0) * (1.0 + 0.25 * x));
}

// Un real uniforme en [0, 1) con los 53 bits altos de una palabra.
double uniforme(std::mt19937_64& azar) { return static_cast<double>(azar() >> 11) * 0x1.0p-53; }

// Mezcla de 64 bits (la de splitmix64) para sacar números distintos de semillas vecinas.
std::uint64_t mezclar(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

// Muestreo de Zipf por rechazo e inversión: se invierte la integral de una envolvente continua
// h(x) = x^-s y se acepta el rango k redondeado cuando cae bajo la masa de k. Casi siempre se
// acepta al primer intento.
MuestreoZipf::MuestreoZipf(std::uint64_t n, double s) : n_(n), s_(s) {
    if (n == 0) throw std::invalid_argument("zipf: hace falta al menos un rango");
    if (!(s > 0.0) || !std::isfinite(s)) throw std::invalid_argument("zipf: el exponente debe ser positivo");
    // With s = EXPONENTE_ZIPF = 1 these are log 1.5 − 1 ≈ −0.5945 and log(10^8 + 0.5) ≈ 18.42, the
    // two ends of the interval u is drawn from.
    integral_x1_ = integral_h(1.5) - 1.0;
    integral_n_ = integral_h(static_cast<double>(n) + 0.5);
    // For s = 1: log 2.5 − 0.5 ≈ 0.4163, whose exp is ≈ 1.5163, so corte_ ≈ 0.4837. A rounded rank
    // at most that far above x is accepted without evaluating the bound.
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
        // With s = 1, x = e^u lies between about 0.55 and 10^8, and rounding to the nearest
        // integer picks the rank.
        const double u = integral_n_ + uniforme(azar) * (integral_x1_ - integral_n_);
        const double x = inversa_integral_h(u);
        double redondeo = std::floor(x + 0.5);
        // Rounding can land on 0 or on n + 1 at the ends, hence the clamp to [1, n].
        if (redondeo < 1.0) redondeo = 1.0;
        if (redondeo > static_cast<double>(n_)) redondeo = static_cast<double>(n_);
        const auto k = static_cast<std::uint64_t>(redondeo);
        // Otherwise k is kept only when u is at or above integral_h(k + 0.5) − h(k); a rejected
        // draw repeats with fresh bits from `azar`.
        if (redondeo - x <= corte_ || u >= integral_h(redondeo + 0.5) - h(redondeo)) return k;
    }
}

PermutacionAfin::PermutacionAfin(std::uint64_t n, std::uint64_t semilla) : n_(n) {
    // The bound keeps both multiplicador_ and x below 2^32, so multiplicador_ · x in operator()
    // fits in 64 bits.
    if (n == 0 || n > (std::uint64_t{1} << 32)) throw std::invalid_argument("permutación: n fuera de [1, 2^32]");
    // Un multiplicador cerca de n · 0,618 (lejos de 1 y de n), movido hasta que sea primo con n.
    multiplicador_ = (n / 2 + n / 8 + mezclar(semilla) % (n / 4 + 1)) % n;
    // n = 1 makes every term 0, hence the fallback to 1. The loop below walks upward, wrapping to
    // 1, which is coprime to any n, so it ends. For n = 1000 the candidate lies in 625..875, and
    // 625 moves on to 627.
    if (multiplicador_ == 0) multiplicador_ = 1;
    while (std::gcd(multiplicador_, n_) != 1) multiplicador_ = multiplicador_ + 1 == n_ ? 1 : multiplicador_ + 1;
    suma_ = mezclar(semilla + 1) % n;
}

std::string_view nombre_de(Distribucion d) { return d == Distribucion::uniforme ? "uniforme" : "zipf"; }

std::vector<std::uint32_t> generar_indices(Distribucion d, std::uint64_t universo, std::size_t cuantos,
                                           std::uint64_t semilla) {
    const PermutacionAfin esparcir(universo, semilla);  // valida `universo`
    std::mt19937_64 azar(semilla);
    std::vector<std::uint32_t> indices(cuantos);
    if (d == Distribucion::uniforme) {
        std::uniform_int_distribution<std::uint64_t> uniforme(0, universo - 1);
        for (auto& x : indices) x = static_cast<std::uint32_t>(uniforme(azar));
        return indices;
    }
    const MuestreoZipf zipf(RANGOS_ZIPF, EXPONENTE_ZIPF);
    // Ranks start at 1, hence the −1. With universo = 10^6, ranks 1 and 1,000,001 both fold to
    // index 0. The permutation then sends that hottest index to suma_.
    for (auto& x : indices) x = static_cast<std::uint32_t>(esparcir((zipf(azar) - 1) % universo));
    return indices;
}

std::vector<std::uint32_t> recorrido_sin_repetir(std::uint64_t n, std::uint64_t semilla) {
    const PermutacionAfin orden(n, semilla);
    std::vector<std::uint32_t> posiciones(n);
    for (std::uint64_t i = 0; i < n; ++i) posiciones[i] = static_cast<std::uint32_t>(orden(i));
    return posiciones;
}

CursorCompartido::CursorCompartido() {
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
    // A null, empty or partial-batch sequence is refused here, so siguiente never divides by a
    // zero lotes_ or reads past the end.
    if (!ids_ || ids_->empty() || ids_->size() % FILAS_POR_LOTE != 0) {
        throw std::invalid_argument("fuente de lotes: la secuencia debe tener lotes enteros");
    }
    lotes_ = ids_->size() / FILAS_POR_LOTE;
}

FuenteLotes FuenteLotes::ciclica(Secuencia ids, std::size_t primero) { return {std::move(ids), primero, nullptr}; }

FuenteLotes FuenteLotes::compartida(Secuencia ids, CursorCompartido& cursor) { return {std::move(ids), 0, &cursor}; }

std::span<const std::int64_t> FuenteLotes::siguiente() {
    // Reducing modulo lotes_ makes either counter wrap around the sequence.
    const std::uint64_t lote = (cursor_ != nullptr ? cursor_->tomar() : propio_++) % lotes_;
    return {ids_->data() + lote * FILAS_POR_LOTE, FILAS_POR_LOTE};
}

FuenteLotes::Secuencia secuencia_de_ids(const std::vector<std::uint32_t>& indices,
                                        const std::vector<std::uint32_t>* traduccion) {
    // Missing tail positions reuse indices from the start. traduccion->at throws std::out_of_range
    // for an index outside the translation.
    const std::size_t lotes = (indices.size() + FILAS_POR_LOTE - 1) / FILAS_POR_LOTE;
    auto ids = std::make_shared<std::vector<std::int64_t>>(lotes * FILAS_POR_LOTE);
    for (std::size_t i = 0; i < ids->size(); ++i) {
        const std::uint32_t x = indices[i % indices.size()];
        (*ids)[i] = traduccion != nullptr ? traduccion->at(x) : x;
    }
    return ids;
}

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

// destino_ holds one full batch of rows, FILAS_POR_LOTE · ancho bytes, and every fetch reuses it.
TrabajadorLotes::TrabajadorLotes(std::vector<SistemaConLotes> sistemas, std::uint64_t semilla, std::uint32_t ancho)
    : sistemas_(std::move(sistemas)), semilla_(semilla), ancho_(ancho), destino_(FILAS_POR_LOTE * ancho) {}

SistemaConLotes& TrabajadorLotes::elegir(std::size_t sistema) {
    if (sistema >= sistemas_.size()) throw std::runtime_error("turno de un sistema que no existe");
    return sistemas_[sistema];
}

void TrabajadorLotes::comprobar(const SistemaConLotes& s, std::span<const std::int64_t> lote) const {
    if (s.sistema->devuelve_filas()) comprobar_filas(semilla_, lote, destino_.data(), ancho_);
}

void TrabajadorLotes::calentar(std::size_t sistema, Instante plazo) {
    SistemaConLotes& s = elegir(sistema);
    std::span<const std::int64_t> lote;
    const Instante inicio = ahora_monotono();
    const auto seguir = [&](std::size_t hechos) {
        // A cyclic source stops after lotes() batches, which is one full pass. A shared source
        // gives other batches to other processes, so the warm-up is bounded by time instead.
        return s.lotes.compartida() ? ahora_monotono() - inicio < plazo : hechos < s.lotes.lotes();
    };
    for (std::size_t n = 0; seguir(n); ++n) {
        lote = s.lotes.siguiente();
        s.sistema->traer(lote, destino_.data());
    }
    // With a shared source and no time left, no batch is fetched and there is nothing to check.
    if (!lote.empty()) comprobar(s, lote);
}

std::uint64_t TrabajadorLotes::distintas(const std::int64_t* lote) {
    // Keyed by batch start: sequences are read-only and shared, so the same pointer always means
    // the same ids, and each batch is sorted once.
    const auto [hecho, nuevo] = distintas_.try_emplace(lote, 0);
    if (nuevo) {
        std::vector<std::int64_t> ids(lote, lote + FILAS_POR_LOTE);
        std::sort(ids.begin(), ids.end());
        hecho->second = static_cast<std::uint64_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
    }
    return hecho->second;
}

Cuenta TrabajadorLotes::correr(std::size_t sistema, Instante plazo) {
    SistemaConLotes& s = elegir(sistema);
    Cuenta cuenta;
    cuenta.latencias.reserve(4096);
    traidos_.clear();
    std::span<const std::int64_t> lote;
    const Instante inicio = ahora_monotono();
    do {
        lote = s.lotes.siguiente();
        const Instante antes = ahora_monotono();
        s.sistema->traer(lote, destino_.data());
        const Instante despues = ahora_monotono();
        cuenta.latencias.push_back(despues - antes);
        traidos_.push_back(lote.data());
        cuenta.filas += lote.size();
        // ns runs to the end of the last fetch, so the overshoot past plazo is included alongside
        // cuenta.filas.
        cuenta.ns = despues - inicio;
    } while (cuenta.ns < plazo);
    // The buffer still holds the last batch, so only that batch can be checked after the loop.
    comprobar(s, lote);
    if (s.sistema->pasa_por_cache()) {
        // Distinct counts are summed batch by batch, so an id repeated in two batches counts
        // twice. This happens after the timed loop.
        for (const std::int64_t* l : traidos_) cuenta.distintas += distintas(l);
    }
    return cuenta;
}

}  // namespace zelvar::comparacion
