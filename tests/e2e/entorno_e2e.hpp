// Entorno de las pruebas de punta a punta del cliente: una tabla de muestra en un directorio
// temporal, el agente y el servidor reales como procesos hijos, y la comprobación de filas.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apoyo/directorio_temporal.hpp"
#include "apoyo/proceso_hijo.hpp"
#include "apoyo/variable_de_entorno.hpp"
#include "comun/formatear.hpp"
#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "tabla/tabla.hpp"

namespace zelvar::prueba {

// Un puerto de 127.0.0.1 libre en este momento.
inline std::uint16_t puerto_libre() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof dir;
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
    EXPECT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&dir), &largo), 0);
    ::close(s);
    return ntohs(dir.sin_port);
}

// Directorio temporal con una tabla de `filas` × `ancho` de semilla `semilla`; ZELVAR_DIR_CACHE
// apunta a él mientras vive (el agente hereda el entorno al lanzarse).
class EntornoE2E {
public:
    EntornoE2E(std::uint64_t filas, std::uint32_t ancho, std::uint64_t semilla)
        : filas_(filas), ancho_(ancho), semilla_(semilla) {
        tabla_ = directorio_.ruta() + "/t.safetensors";
        escribir_tabla(tabla_, OpcionesTabla{filas, ancho, 0, semilla, "ple"});
        huella_ = huella_de(leer_tabla(tabla_).cabecera);
        socket_ = directorio_.ruta() + "/agente.sock";
    }
    EntornoE2E(const EntornoE2E&) = delete;
    EntornoE2E& operator=(const EntornoE2E&) = delete;

    // Agente con `argumentos` más su socket y una caché de `capacidad` filas.
    std::unique_ptr<ProcesoHijo> agente(std::vector<std::string> argumentos, std::uint64_t capacidad) const {
        argumentos.insert(argumentos.end(), {"--socket", socket_, "--filas", std::to_string(capacidad)});
        return std::make_unique<ProcesoHijo>(ZELVAR_AGENTE_BINARIO, argumentos, directorio_.ruta());
    }
    // Agente que solo lee el fichero de la tabla, ya listo.
    std::unique_ptr<ProcesoHijo> agente_de_fichero(std::uint64_t capacidad) const {
        auto a = agente({"--fichero", tabla_}, capacidad);
        EXPECT_TRUE(a->esperar_linea("agente listo en " + socket_)) << a->salida();
        return a;
    }
    // Servidor de la tabla en 127.0.0.1:`puerto`, ya escuchando.
    std::unique_ptr<ProcesoHijo> servidor(std::uint16_t puerto) const {
        const std::string dir = "127.0.0.1:" + std::to_string(puerto);
        auto s = std::make_unique<ProcesoHijo>(
            ZELVAR_SERVIDOR_BINARIO, std::vector<std::string>{"--fichero", tabla_, "--escuchar", dir, "--hilos", "2"},
            directorio_.ruta());
        EXPECT_TRUE(s->esperar_linea(dir)) << s->salida() << s->errores();
        return s;
    }

    // Cuántas posiciones de `destino` no tienen lo que les toca: la fila reproducible de su id
    // si está en [0, filas), ceros si no.
    std::uint64_t filas_equivocadas(const std::int64_t* ids, std::size_t n, const std::uint8_t* destino) const {
        std::vector<std::uint8_t> f(ancho_);
        std::uint64_t mal = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (ids[i] >= 0 && static_cast<std::uint64_t>(ids[i]) < filas_) {
                fila_reproducible(semilla_, static_cast<std::uint64_t>(ids[i]), f.data(), ancho_);
            } else {
                std::fill(f.begin(), f.end(), 0);
            }
            if (!std::equal(f.begin(), f.end(), destino + i * ancho_)) ++mal;
        }
        return mal;
    }

    std::string direccion() const { return "unix:" + socket_; }
    std::string ruta_cache() const { return formatear("{}/zelvar-{:016x}", directorio_.ruta(), huella_); }
    const std::string& dir() const { return directorio_.ruta(); }
    const std::string& tabla() const { return tabla_; }
    std::uint64_t filas() const { return filas_; }
    std::uint32_t ancho() const { return ancho_; }
    std::uint64_t huella() const { return huella_; }

private:
    std::uint64_t filas_;
    std::uint32_t ancho_;
    std::uint64_t semilla_;
    DirectorioTemporal directorio_{"/tmp"};
    VariableDeEntorno cache_{"ZELVAR_DIR_CACHE", directorio_.ruta()};
    std::string tabla_, socket_;
    std::uint64_t huella_ = 0;
};

}  // namespace zelvar::prueba
