// El límite del bucle local: los mismos bytes que una petición FILAS y su respuesta, por una
// conexión TCP, sin nada que buscar ni copiar al otro lado (un proceso hijo que contesta cada
// petición de tamaño fijo con una respuesta de tamaño fijo).
#include "comparacion/sistemas.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "comun/bytes.hpp"
#include "comun/errores.hpp"
#include "protocolo/escucha.hpp"
#include "protocolo/protocolo.hpp"

namespace zelvar::comparacion {
namespace {

// Escucha en 127.0.0.1, en un puerto libre, como el servidor de filas; accept bloquea, porque el
// hijo que sirve no hace otra cosa.
Escucha escuchar() {
    Escucha e = abrir_escucha({"127.0.0.1", "0"}, "127.0.0.1:0", 64);
    if (::fcntl(e.fd.get(), F_SETFL, 0) != 0) throw std::runtime_error("el servidor del bucle no bloquea: " + texto_de_error(errno));
    return e;
}

void atender(Descriptor conexion, std::size_t bytes_peticion, std::size_t bytes_respuesta) {
    std::vector<std::uint8_t> peticion(bytes_peticion), respuesta(bytes_respuesta);
    while (recibir_todo(conexion.get(), peticion.data(), peticion.size()) &&
           enviar_todo(conexion.get(), respuesta.data(), respuesta.size())) {
    }
}

int servir(int escucha, std::size_t bytes_peticion, std::size_t bytes_respuesta) {
    for (;;) {
        Descriptor c(::accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC));
        if (!c.valido()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return 1;
        }
        std::thread(atender, std::move(c), bytes_peticion, bytes_respuesta).detach();
    }
}

}  // namespace

ServidorBucle lanzar_servidor_bucle(std::size_t bytes_peticion, std::size_t bytes_respuesta) {
    const Escucha escucha = escuchar();
    ServidorBucle s;
    s.puerto = static_cast<std::uint16_t>(std::stoul(escucha.direccion.substr(escucha.direccion.rfind(':') + 1)));
    const int fd = escucha.fd.get();
    s.proceso = ProcesoHijo::lanzar([&] { return servir(fd, bytes_peticion, bytes_respuesta); });
    return s;
}

namespace {

class SistemaBucleLocal final : public Sistema {
public:
    SistemaBucleLocal(std::uint16_t puerto, std::uint32_t ancho) : conexion_(conectar_local(puerto)), ancho_(ancho) {}

    void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) override {
        peticion_.resize(TAM_CABECERA + 4 * ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            escribir_le(peticion_.data() + TAM_CABECERA + 4 * i, static_cast<std::uint32_t>(ids[i]));
        }
        std::uint8_t cabecera[TAM_CABECERA];
        if (!enviar_todo(conexion_.get(), peticion_.data(), peticion_.size()) ||
            !recibir_todo(conexion_.get(), cabecera, sizeof cabecera) ||
            !recibir_todo(conexion_.get(), destino, ids.size() * ancho_)) {
            throw std::runtime_error("el servidor del bucle cerró la conexión");
        }
    }

    bool devuelve_filas() const override { return false; }

private:
    Descriptor conexion_;
    std::uint32_t ancho_;
    std::vector<std::uint8_t> peticion_;
};

}  // namespace

std::unique_ptr<Sistema> sistema_bucle_local(std::uint16_t puerto, std::uint32_t ancho) {
    return std::make_unique<SistemaBucleLocal>(puerto, ancho);
}

}  // namespace zelvar::comparacion
