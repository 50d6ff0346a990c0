// Formato de exposición de texto de Prometheus (versión 0.0.4).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "metricas/contadores.hpp"

namespace zelvar {

// Tipo de media línea "Content-Type" del texto que sale de TextoPrometheus.
inline constexpr std::string_view TIPO_TEXTO_PROMETHEUS = "text/plain; version=0.0.4";

// Una etiqueta de una muestra. El nombre lo pone el código (letras, cifras y '_'); el valor
// puede venir de fuera y se escapa al escribirlo.
struct Etiqueta {
    std::string_view nombre;
    std::string_view valor;
};

// Valor de etiqueta escapado: '\' → "\\", '"' → "\"" y salto de línea → "\n".
std::string escapar_valor_etiqueta(std::string_view valor);

// Texto de HELP escapado: '\' → "\\" y salto de línea → "\n".
std::string escapar_ayuda(std::string_view ayuda);

// Número como lo escribe el formato: "NaN", "+Inf", "-Inf" o el decimal más corto que lo
// reproduce.
std::string texto_de_valor(double v);

// Acumula el texto de una exposición. Cada familia empieza con familia() y sigue con sus
// muestras; los nombres los pone el código y han de cumplir [a-zA-Z_:][a-zA-Z0-9_:]*.
class TextoPrometheus {
public:
    // Escribe "# HELP" y "# TYPE" (tipo: counter, gauge o histogram).
    void familia(std::string_view nombre, std::string_view tipo, std::string_view ayuda);
    // Una muestra "nombre{etiquetas} valor".
    void muestra(std::string_view nombre, std::initializer_list<Etiqueta> etiquetas, double valor);
    void muestra(std::string_view nombre, std::initializer_list<Etiqueta> etiquetas, std::uint64_t valor);
    void muestra(std::string_view nombre, std::initializer_list<Etiqueta> etiquetas, std::int64_t valor);
    // Las muestras de un histograma: "_bucket" acumulados con "le" (el último "+Inf"), "_sum" en
    // segundos y "_count", con `etiquetas` delante de "le".
    void histograma(std::string_view nombre, std::initializer_list<Etiqueta> etiquetas, const Histograma& h);

    const std::string& texto() const { return texto_; }

private:
    void cabeza(std::string_view nombre, std::string_view sufijo, std::initializer_list<Etiqueta> etiquetas,
                const Etiqueta* extra);
    std::string texto_;
};

}  // namespace zelvar
