// Los lotes: qué ids pide cada proceso de medida (lotes de 4096, uniformes o sesgados con Zipf,
// repartidos por una permutación), de dónde saca cada proceso el siguiente lote y el trabajador
// que pide lotes a cada sistema.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "comparacion/procesos.hpp"
#include "comparacion/sistemas.hpp"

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

// x -> (a·x + c) mod n con a primo con n: una biyección de [0, n) en sí mismo que separa
// índices vecinos. La semilla elige a y c.
class PermutacionAfin {
public:
    // n de 1 a 2^32. Falla con std::invalid_argument fuera de ese intervalo.
    PermutacionAfin(std::uint64_t n, std::uint64_t semilla);

    // La imagen de `x`, que debe ser menor que n.
    std::uint64_t operator()(std::uint64_t x) const { return (multiplicador_ * x + suma_) % n_; }

private:
    std::uint64_t n_;
    std::uint64_t multiplicador_;
    std::uint64_t suma_;
};

// Filas de cada petición, en todos los sistemas.
inline constexpr std::size_t FILAS_POR_LOTE = 4096;
// Los rangos de Zipf se sacan sobre cien millones de filas y luego se pliegan sobre la tabla.
inline constexpr std::uint64_t RANGOS_ZIPF = 100'000'000;
inline constexpr double EXPONENTE_ZIPF = 1.0;

enum class Distribucion { uniforme, zipf };

// "uniforme" o "zipf".
std::string_view nombre_de(Distribucion d);

// `cuantos` índices en [0, universo) (universo de 1 a 2^32): uniformes, o rangos de Zipf
// (s = EXPONENTE_ZIPF sobre RANGOS_ZIPF) plegados módulo `universo` y esparcidos por una
// permutación afín, para que las filas calientes no queden juntas. La misma semilla da los
// mismos índices. Falla con std::invalid_argument si `universo` está fuera de rango.
std::vector<std::uint32_t> generar_indices(Distribucion d, std::uint64_t universo, std::size_t cuantos,
                                           std::uint64_t semilla);

// Las posiciones [0, n) en el orden de una permutación afín de semilla `semilla`: un recorrido
// de la tabla en el que ninguna fila se repite hasta haberlas dado todas.
std::vector<std::uint32_t> recorrido_sin_repetir(std::uint64_t n, std::uint64_t semilla);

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

// Comprobación de lo que devuelve un sistema contra las filas de muestra de la tabla.
// Comprueba que en `destino` está, para cada id de `ids`, la fila reproducible de `semilla` de
// ese id (`ancho` bytes cada una, en orden). Falla con std::runtime_error que nombra el primer id
// equivocado.
void comprobar_filas(std::uint64_t semilla, std::span<const std::int64_t> ids, const std::uint8_t* destino,
                     std::uint32_t ancho);

// El trabajador de casi todas las medidas: cada sistema con su fuente de lotes.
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
