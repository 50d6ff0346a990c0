// La forma común del resultado de leer una línea de órdenes (agente, servidor y herramienta) y
// los estados de salida de los programas.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace zelvar {

// Estados de salida: bien, fallo al hacer lo pedido, línea de órdenes no válida.
inline constexpr int SALIDA_BIEN = 0;
inline constexpr int SALIDA_FALLO = 1;
inline constexpr int SALIDA_USO = 2;

// Las opciones que pide una línea de órdenes válida o, si no vale, el texto del error y el
// estado con el que sale el programa. Quien lee la línea nunca termina el proceso: quien llama
// escribe `error` en la salida de errores (el agente y el servidor tal cual; la herramienta tras
// "zelvar <orden>: " y con el uso de la orden) y sale con `estado`.
template <class Opciones>
struct ResultadoOrdenes {
    std::optional<Opciones> opciones;  // si la línea vale
    std::string error;                 // si no: vacío cuando hay opciones
    int estado = SALIDA_BIEN;          // si no: SALIDA_USO

    static ResultadoOrdenes bien(Opciones o) { return {std::move(o), "", SALIDA_BIEN}; }
    static ResultadoOrdenes rechazo(std::string texto) { return {std::nullopt, std::move(texto), SALIDA_USO}; }
};

}  // namespace zelvar
