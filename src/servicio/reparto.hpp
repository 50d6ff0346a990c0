// Reparto de las conexiones locales entre hilos trabajadores: una conexión ociosa no ocupa un
// hilo. Las conexiones calladas esperan en un epoll común; los trabajadores esperan en él y el
// que recibe una conexión con bytes la atiende mientras siga activa y la devuelve al epoll
// cuando calla. Si todos los trabajadores están ocupados al llegar bytes, se crea otro; el que
// pasa un rato sin nada que hacer termina (siempre queda uno esperando).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelvar {

// Una conexión que el reparto vigila mientras calla y entrega a un trabajador cuando tiene bytes.
class Atendible {
public:
    Atendible() = default;
    Atendible(const Atendible&) = delete;
    Atendible& operator=(const Atendible&) = delete;
    // Cierra la conexión.
    virtual ~Atendible() = default;
    // Su descriptor, abierto mientras el objeto vive.
    virtual int descriptor() const = 0;
    // Atiende lo que la conexión tenga pendiente (puede bloquearse mientras una petición está a
    // medias). true si queda abierta y sin nada pendiente, para vigilarla de nuevo; false si
    // terminó, y entonces se destruye.
    virtual bool atender() noexcept = 0;
};

class Reparto {
public:
    // Crea el epoll y el primer trabajador. Un trabajador que espera `retiro` sin recibir nada
    // termina si hay otro esperando. Lanza std::system_error si no puede.
    explicit Reparto(std::chrono::milliseconds retiro = std::chrono::seconds(10));
    // Corta (shutdown) todas las conexiones, espera a que terminen todos los trabajadores, que
    // sueltan la que atendían, y destruye las demás.
    ~Reparto();
    Reparto(const Reparto&) = delete;
    Reparto& operator=(const Reparto&) = delete;

    // Vigila `c` desde ahora. Si no puede (sin memoria, epoll lleno), destruye `c` y lanza.
    void entregar(std::unique_ptr<Atendible> c);
    // Conexiones entregadas que aún no terminaron.
    std::uint64_t abiertas() const;
    // Hilos trabajadores vivos.
    std::size_t trabajadores() const;

    struct Estado;

private:
    std::shared_ptr<Estado> estado_;
};

}  // namespace zelvar
