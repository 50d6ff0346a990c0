// Una conexión de un cliente, servida por el bucle de eventos sin bloquearse nunca.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comun/descriptor.hpp"
#include "comun/reloj.hpp"
#include "protocolo/protocolo.hpp"
#include "servidor/fuente_filas.hpp"
#include "servidor/metricas_servidor.hpp"
#include "servidor/recolector.hpp"
#include "tabla/vigilancia.hpp"

namespace zelvar {

// Lo que comparten las conexiones de un servidor; solo lo usa el hilo del bucle.
struct Entorno {
    Entorno(const FuenteFilas& f, Recolector& r, Reloj reloj_);

    // Permiso de la vigilancia del fichero para una tarea, con el tamaño actual del fichero que la
    // limita; nada si el fichero cambió y sus filas no se sirven (la tarea va entonces con tamaño
    // 0: ninguna fila se lee). Registra un aviso cuando el fichero deja de tener todas las filas y
    // otra línea cuando vuelve a tenerlas.
    std::optional<Permiso> permiso_para_tarea();

    // Tras la tarea: true si lo que leyó con `permiso` es de la tabla anunciada (el fichero no
    // cambió mientras tanto).
    bool confirmar(const std::optional<Permiso>& permiso);

    const FuenteFilas& fuente;
    Recolector& recolector;
    Reloj reloj;
    // Con copia en memoria solo avisa de los cambios del fichero; si no, deja de servirlo.
    VigilanciaTabla vigilancia;
    BytesInfo info;                       // el cuerpo de INFO, ya en bytes
    std::uint64_t filas_servidas = 0;     // filas de respuestas FILAS enviadas enteras
    bool parando = false;                 // se pidió la parada: cerrar al acabar cada respuesta
    bool fichero_corto = false;
    MetricasServidor metricas;            // para /metrics; solo las escribe el hilo del bucle

    // Bytes de ids que todas las conexiones juntas retienen (lo que pasa de su parte libre), su
    // tope, y las conexiones que dejaron de leer ids porque no cabían.
    std::size_t memoria_ids = 0;
    std::size_t tope_memoria_ids = std::size_t{256} << 20;
    bool memoria_devuelta = false;
    std::vector<std::uint64_t> esperan_memoria;
    // Conexiones que esperan el final del cliente tras su última respuesta: (plazo, número).
    std::deque<std::pair<Instante, std::uint64_t>> drenajes;
};

class Conexion {
public:
    // Toma un socket ya aceptado y sin bloqueo; `par` es la dirección del cliente para el registro.
    Conexion(std::uint64_t numero, Descriptor fd, std::string par, Entorno& entorno);
    Conexion(const Conexion&) = delete;
    Conexion& operator=(const Conexion&) = delete;

    std::uint64_t numero() const { return numero_; }
    int fd() const { return fd_.get(); }

    // Lee peticiones, las contesta y envía lo que el socket admita sin esperar. Devuelve true si
    // paró por turno (después de varias respuestas seguidas) con trabajo aún por hacer: entonces
    // hay que volver a llamarla aunque el socket no dé más eventos.
    bool avanzar() noexcept;

    // Su tarea volvió del recolector: prepara la respuesta y sigue como avanzar().
    bool tarea_terminada() noexcept;

    // Parada del servidor: se cierra ya si espera una petición sin haber recibido nada de ella;
    // si no, al terminar de enviar la respuesta en curso (con el drenaje de después).
    void parar() noexcept;

    // Cierra ya el socket, con la respuesta a medias o no.
    void cerrar() noexcept;

    // El servidor la sacó de Entorno::esperan_memoria para que lo vuelva a intentar.
    void fuera_de_espera() { espera_memoria_ = false; }

    bool drenando() const { return fase_ == Fase::drenando; }
    // Cerrada y sin tarea en el recolector: ya se puede destruir.
    bool liberable() const { return fase_ == Fase::cerrada && !en_vuelo_; }

private:
    enum class Fase { cabecera, ids, reuniendo, enviando, esperando, drenando, cerrada };

    bool paso();
    std::size_t recibir(std::uint8_t* destino, std::size_t largo);
    bool recibir_cabecera();
    bool recibir_ids();
    void atender_cabecera();
    void rechazar(Estado estado);
    void responder_corta(const CabeceraRespuesta& r, const BytesInfo* cuerpo);
    void empezar_filas();
    void lanzar_tarea(std::size_t desde, std::size_t cuantos, std::uint8_t* destino, bool revisar_resto);
    void lanzar_siguiente();
    void primer_bloque(Lectura r);
    void bloque_siguiente(Lectura r);
    void cambiar_bloque();
    bool enviar();
    void respuesta_completa();
    void empezar_drenaje();
    void drenar();
    void fallo(const char* que, int numero_error);
    bool crecer_ids();
    void soltar_ids() noexcept;
    bool cliente_se_fue();

    std::uint64_t numero_;
    Descriptor fd_;
    std::string par_;
    Entorno& e_;
    Fase fase_ = Fase::cabecera;
    bool cerrar_al_enviar_ = false;

    // Entrada: la cabecera y los ids de la petición en curso.
    BytesCabecera entrada_{};
    std::size_t recibidos_ = 0;
    CabeceraPeticion peticion_;
    std::unique_ptr<std::uint32_t[]> ids_;
    std::size_t capacidad_ids_ = 0;  // en ids
    std::size_t memoria_tomada_ = 0;  // bytes de ids contados en Entorno::memoria_ids
    bool espera_memoria_ = false;     // apuntada en Entorno::esperan_memoria

    // Salida: lo que queda por enviar, de `corta_` o de uno de los dos bloques.
    std::array<std::uint8_t, TAM_CABECERA + TAM_INFO_TABLA> corta_{};
    std::array<std::vector<std::uint8_t>, 2> bloques_;
    const std::uint8_t* salida_ = nullptr;
    std::size_t por_enviar_ = 0;

    // Respuesta FILAS en curso: se envía un bloque mientras el recolector llena el otro.
    std::size_t cuenta_ = 0;           // ids de la petición
    std::size_t filas_por_bloque_ = 1;
    std::size_t siguiente_ = 0;        // primer id que aún no se ha lanzado
    std::size_t enviandose_ = 0;       // bloque que se envía
    std::size_t filas_del_otro_ = 0;   // filas del bloque que se reúne o ya está listo
    bool listo_ = false;               // el otro bloque ya está reunido
    bool primera_ = false;             // la tarea en vuelo es la del primer bloque
    std::uint64_t filas_respuesta_ = 0;
    Tarea tarea_;
    std::optional<Permiso> permiso_;   // el de la tarea en vuelo
    bool en_vuelo_ = false;
    Instante lanzada_ = 0;             // cuándo salió la tarea en vuelo (para las métricas)
};

}  // namespace zelvar
