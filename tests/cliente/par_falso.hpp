// Par falso para las pruebas del cliente: un servidor en un hilo que atiende cada conexión
// con un guion escrito por la prueba.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/directorio_temporal.hpp"
#include "comun/entero.hpp"
#include "protocolo/protocolo.hpp"

namespace zelvar::prueba {

// Lee exactamente n bytes; false si el otro lado cierra o falla antes.
inline bool leer_exacto(int fd, void* datos, std::size_t n) {
    return recibir_entero(fd, datos, n, Interrupcion::acabar).entero;
}

inline bool escribir_todo(int fd, const void* datos, std::size_t n) {
    return enviar_entero(fd, datos, n, Interrupcion::acabar).entero;
}

// Fila de prueba: una función conocida del id.
inline std::vector<std::uint8_t> fila_de(std::uint32_t id, std::uint32_t ancho) {
    std::vector<std::uint8_t> f(ancho);
    for (std::uint32_t j = 0; j < ancho; ++j) f[j] = static_cast<std::uint8_t>(id * 7 + j + 1);
    return f;
}

struct Peticion {
    CabeceraPeticion cabecera;
    std::vector<std::uint32_t> ids;
};

// Lee una petición entera (cabecera y, para FILAS, sus ids).
inline bool leer_peticion(int fd, Peticion& p) {
    BytesCabecera b{};
    if (!leer_exacto(fd, b.data(), b.size())) return false;
    p.cabecera = decodificar_peticion(b.data());
    p.ids.assign(p.cabecera.operacion == 2 ? p.cabecera.cuenta : 0, 0);
    return leer_exacto(fd, p.ids.data(), p.ids.size() * 4);
}

inline bool enviar_cabecera(int fd, const CabeceraRespuesta& r) {
    const auto b = codificar(r);
    return escribir_todo(fd, b.data(), b.size());
}

inline bool responder_info(int fd, const Peticion& p, const InfoTabla& info) {
    const auto b = codificar(info);
    return enviar_cabecera(fd, respuesta_para(p.cabecera, Estado::OK)) && escribir_todo(fd, b.data(), b.size());
}

inline bool responder_filas(int fd, const Peticion& p, std::uint32_t ancho) {
    CabeceraRespuesta r = respuesta_para(p.cabecera, Estado::OK);
    r.cuenta = p.cabecera.cuenta;
    std::vector<std::uint8_t> cuerpo;
    for (std::uint32_t id : p.ids) {
        const auto f = fila_de(id, ancho);
        cuerpo.insert(cuerpo.end(), f.begin(), f.end());
    }
    return enviar_cabecera(fd, r) && escribir_todo(fd, cuerpo.data(), cuerpo.size());
}

// Servidor en un socket Unix que atiende cada conexión con `guion(fd, n)` en su propio hilo,
// donde n cuenta las conexiones desde 0. Cuenta las peticiones FILAS que ve el guion de tabla.
class ParFalso {
public:
    using Guion = std::function<void(int fd, int numero)>;

    // Escucha en el socket Unix `ruta`.
    ParFalso(std::string ruta, Guion guion) : ruta_(std::move(ruta)), guion_(std::move(guion)) {
        (void)::unlink(ruta_.c_str());
        escucha_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un dir{};
        dir.sun_family = AF_UNIX;
        std::strncpy(dir.sun_path, ruta_.c_str(), sizeof dir.sun_path - 1);
        if (::bind(escucha_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
            throw std::runtime_error("no se puede escuchar en " + ruta_);
        }
        direccion_ = "unix:" + ruta_;
        empezar();
    }
    // Escucha por TCP en 127.0.0.1, en un puerto libre.
    explicit ParFalso(Guion guion) : guion_(std::move(guion)) {
        escucha_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in dir{};
        dir.sin_family = AF_INET;
        dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t largo = sizeof dir;
        if (::bind(escucha_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 ||
            ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&dir), &largo) != 0) {
            throw std::runtime_error("no se puede escuchar por TCP");
        }
        direccion_ = "127.0.0.1:" + std::to_string(ntohs(dir.sin_port));
        empezar();
    }
    ~ParFalso() {
        parar_ = true;
        (void)::shutdown(escucha_, SHUT_RDWR);
        hilo_.join();
        {
            const std::lock_guard l(m_);
            for (int fd : abiertas_) (void)::shutdown(fd, SHUT_RDWR);
        }
        for (auto& h : atendiendo_) h.join();
        (void)::close(escucha_);
        if (!ruta_.empty()) (void)::unlink(ruta_.c_str());
    }
    ParFalso(const ParFalso&) = delete;
    ParFalso& operator=(const ParFalso&) = delete;

    std::string direccion() const { return direccion_; }
    int conexiones() const { return conexiones_.load(); }

    // Guion que contesta INFO con `info` y deja cada petición FILAS a `al_pedir` (que devuelve
    // false para cortar la conexión).
    static Guion con_filas(InfoTabla info, std::function<bool(int fd, const Peticion&)> al_pedir) {
        return [=](int fd, int) {
            Peticion p;
            while (leer_peticion(fd, p)) {
                const bool sigue = p.cabecera.operacion == 1 ? responder_info(fd, p, info) : al_pedir(fd, p);
                if (!sigue) return;
            }
        };
    }

    // Lo que ve el guion de tabla, protegido por su mutex (el hilo del par escribe, la prueba lee).
    struct Registro {
        std::mutex m;
        int filas_pedidas = 0;
        std::vector<std::uint32_t> ultimos_ids;
        std::vector<std::vector<std::uint32_t>> historial;  // los ids de cada FILAS, por orden de llegada
        int peticiones() {
            const std::lock_guard l(m);
            return filas_pedidas;
        }
        std::vector<std::uint32_t> ids() {
            const std::lock_guard l(m);
            return ultimos_ids;
        }
        std::vector<std::vector<std::uint32_t>> peticiones_en_orden() {
            const std::lock_guard l(m);
            return historial;
        }
    };

    // Guion de una tabla sana: contesta INFO con `info` y FILAS con fila_de(id), y apunta las FILAS.
    static Guion tabla(InfoTabla info, Registro* registro = nullptr) {
        return [=](int fd, int) {
            Peticion p;
            while (leer_peticion(fd, p)) {
                if (p.cabecera.operacion == 1) {
                    if (!responder_info(fd, p, info)) return;
                    continue;
                }
                if (registro) {
                    const std::lock_guard l(registro->m);
                    ++registro->filas_pedidas;
                    registro->ultimos_ids = p.ids;
                    registro->historial.push_back(p.ids);
                }
                if (!responder_filas(fd, p, info.ancho)) return;
            }
        };
    }

private:
    void empezar() {
        if (::listen(escucha_, 64) != 0) throw std::runtime_error("listen");
        hilo_ = std::thread([this] { atender(); });
    }

    // Cada conexión en su hilo, para que un cliente nuevo no espere a que cierre el anterior.
    void atender() {
        while (!parar_) {
            const int fd = ::accept4(escucha_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            const int n = conexiones_++;
            const std::lock_guard l(m_);
            abiertas_.push_back(fd);
            atendiendo_.emplace_back([this, fd, n] {
                guion_(fd, n);
                const std::lock_guard l2(m_);
                std::erase(abiertas_, fd);
                (void)::close(fd);
            });
        }
    }

    std::string ruta_;
    std::string direccion_;
    Guion guion_;
    int escucha_ = -1;
    std::atomic<bool> parar_{false};
    std::atomic<int> conexiones_{0};
    std::mutex m_;
    std::vector<int> abiertas_;
    std::vector<std::thread> atendiendo_;
    std::thread hilo_;
};

}  // namespace zelvar::prueba
