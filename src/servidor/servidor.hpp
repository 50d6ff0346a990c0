// El servidor de filas: un bucle de eventos (epoll) con sockets sin bloqueo y un recolector.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "comun/descriptor.hpp"
#include "comun/reloj.hpp"
#include "servidor/conexion.hpp"
#include "protocolo/escucha.hpp"
#include "servidor/fuente_filas.hpp"
#include "servidor/informe.hpp"
#include "servidor/recolector.hpp"

namespace zelvar {

struct AjustesServidor {
    std::string fichero;                     // la tabla
    std::vector<std::string> escuchas;       // "host:puerto" o "[v6]:puerto"
    unsigned hilos = 1;                      // hilos recolectores
    bool en_memoria = false;                 // servir de una copia de la tabla en memoria propia
    Instante periodo_informe = segundos(60); // cada cuánto la línea de filas servidas
    Instante gracia_parada = segundos(10);   // tope para terminar las respuestas al parar
    Reloj reloj = ahora_monotono;
};

class Servidor {
public:
    // Carga la tabla, escucha en cada dirección y arranca el recolector. Lanza std::exception con
    // el mensaje del cargador de la tabla, "no se puede escuchar en …" u otro error del sistema.
    explicit Servidor(AjustesServidor ajustes);
    ~Servidor();
    Servidor(const Servidor&) = delete;
    Servidor& operator=(const Servidor&) = delete;

    const InfoTabla& info() const { return fuente_.info(); }
    // Los contadores para /metrics; se pueden leer desde cualquier hilo.
    const MetricasServidor& metricas() const { return entorno_.metricas; }
    // Las direcciones reales de escucha (con el puerto elegido por el sistema si se pidió 0).
    std::vector<std::string> direcciones() const;

    // Registra la línea de arranque y sirve hasta que `parada` se vuelve legible (un signalfd o un
    // eventfd, que no se lee). Entonces deja de aceptar, termina las respuestas en curso (como
    // mucho gracia_parada), cierra todo y vuelve. Lanza std::runtime_error si epoll falla.
    void servir(int parada);

private:
    void vigilar(int fd, std::uint32_t eventos, std::uint64_t marca);
    void registrar_arranque() const;
    int espera_ms() const;
    void despachar(const epoll_event& ev);
    void aceptar(std::size_t escucha);
    void pausar_aceptacion(int numero_error);
    void reanudar_aceptacion();
    void nueva_conexion(Descriptor fd, std::string par);
    void tareas_terminadas();
    void atender_listos();
    void reanudar_esperas_de_memoria();
    void atender_plazos();
    void iniciar_parada();
    void cerrar_todas();
    void tras(Conexion& c, bool quedan);
    Conexion* buscar(std::uint64_t numero);

    AjustesServidor ajustes_;
    FuenteFilas fuente_;
    std::vector<Escucha> escuchas_;
    Descriptor epoll_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Conexion>> conexiones_;
    // Se destruye antes que las conexiones: sus hilos pueden estar escribiendo en sus búferes.
    Recolector recolector_;
    Entorno entorno_;
    InformeMinuto informe_;
    std::vector<std::uint64_t> listos_;
    std::vector<std::uint64_t> turno_;
    std::uint64_t siguiente_numero_ = 0;
    int parada_ = -1;
    bool parando_ = false;
    Instante fin_gracia_ = 0;
    bool gracia_agotada_ = false;
    bool pausado_ = false;
    bool aviso_pausa_dado_ = false;
    Instante fin_pausa_ = 0;
};

}  // namespace zelvar
