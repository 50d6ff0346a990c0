// Punto de acceso HTTP de las métricas y la salud: un hilo, poll y conexiones acotadas.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comun/descriptor.hpp"
#include "comun/reloj.hpp"
#include "metricas/direccion_metricas.hpp"

namespace zelvar {

// Lo que contesta /salud: 200 "ok" si `bien`, si no 503 con `motivo`.
struct Salud {
    bool bien = false;
    std::string motivo;
};

// Lo que el punto pregunta al proceso, siempre desde su propio hilo: han de leer solo atómicos
// o datos que no cambian mientras el punto vive.
struct ManejadoresMetricas {
    std::function<std::string()> metricas;  // el texto de /metrics
    std::function<Salud()> salud;
};

struct AjustesPuntoMetricas {
    std::size_t max_conexiones = 64;   // a la vez; las demás esperan en la cola del socket
    std::size_t max_peticion = 4096;   // bytes de cabecera; más se contesta 431 y se cierra
    Instante plazo = segundos(2);      // de cada conexión, desde que se acepta hasta que se cierra
    Reloj reloj = ahora_monotono;
};

// Respondedor HTTP/1.1 mínimo: una petición por conexión (siempre "Connection: close").
// GET o HEAD de /metrics y /salud; 404 para otras rutas, 405 para otros métodos, 400 para lo
// que no es HTTP. Las conexiones que pasan del plazo se cierran sin más. Los búferes de entrada
// se reservan al construirlo; ninguna petición hace crecer la memoria.
class PuntoMetricas {
public:
    // Toma el socket y arranca el hilo. Lanza std::runtime_error si no puede crear su eventfd.
    PuntoMetricas(Escucha escucha, ManejadoresMetricas manejadores, AjustesPuntoMetricas ajustes = {});
    // Para el hilo y lo espera; cierra todas las conexiones.
    ~PuntoMetricas();
    PuntoMetricas(const PuntoMetricas&) = delete;
    PuntoMetricas& operator=(const PuntoMetricas&) = delete;

    // La dirección real en que escucha ("ip:puerto" o "[ip]:puerto").
    const std::string& direccion() const { return direccion_; }

private:
    struct Conexion {
        Descriptor fd;
        Instante plazo = 0;
        std::unique_ptr<char[]> entrada;
        std::size_t recibidos = 0;
        bool enviando = false;
        std::string salida;
        std::size_t enviados = 0;
    };

    void bucle();
    int espera_ms(Instante ahora) const;
    void aceptar(Instante ahora);
    void leer(Conexion& c);
    void contestar(Conexion& c);
    void escribir(Conexion& c);
    void cerrar(Conexion& c);

    Descriptor escucha_;
    std::string direccion_;
    ManejadoresMetricas manejadores_;
    AjustesPuntoMetricas ajustes_;
    Descriptor parada_;
    std::vector<Conexion> conexiones_;
    std::size_t abiertas_ = 0;
    Instante pausa_hasta_ = 0;
    std::thread hilo_;
};

// Analiza `texto` (ya validado por la línea de órdenes), escucha y arranca el punto; registra
// "métricas en http://<dirección>/metrics (salud en /salud)". Lanza std::runtime_error si la
// dirección no vale o no se puede escuchar.
std::unique_ptr<PuntoMetricas> abrir_punto_metricas(const std::string& texto, ManejadoresMetricas manejadores);

}  // namespace zelvar
