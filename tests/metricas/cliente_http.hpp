// Cliente TCP mínimo de las pruebas del punto de métricas.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "comun/descriptor.hpp"

namespace zelvar::prueba {

// Conecta con 127.0.0.1:puerto (bloqueante); descriptor vacío si no puede.
Descriptor conectar_tcp(std::uint16_t puerto);

// Envía todo `datos`; falso si el socket falla (p. ej. porque el otro lado cerró).
bool enviar_todo(int fd, std::string_view datos);

// Lee hasta el cierre del otro lado; nada si no cierra dentro de `plazo`.
std::optional<std::string> leer_hasta_cierre(int fd, std::chrono::milliseconds plazo = std::chrono::seconds(10));

// Una petición entera: conecta, envía `peticion` y lee la respuesta hasta el cierre.
std::optional<std::string> pedir_http(std::uint16_t puerto, std::string_view peticion);

// "GET ruta" y el cuerpo si el estado es `estado_esperado`; nada si no.
std::optional<std::string> get(std::uint16_t puerto, std::string_view ruta, std::string_view estado_esperado = "200");

// El puerto de un texto "ip:puerto" o "[ip]:puerto".
std::uint16_t puerto_de(std::string_view direccion);

}  // namespace zelvar::prueba
