// La lectura de disco más simple con los mismos hilos que el lector del agente: un pread por
// fila, repartiendo cada lote de ocho en ocho filas entre hilos que esperan trabajo.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "comparacion/sistemas.hpp"

namespace zelvar::comparacion {
namespace {

constexpr std::size_t FILAS_POR_TANDA = 8;

class SistemaPread final : public Sistema {
public:
    SistemaPread(const std::string& ruta, int hilos) : tabla_(leer_tabla(ruta)), fd_(abrir_lectura(ruta)) {
        if (hilos < 1) throw std::runtime_error("hace falta al menos un hilo de lectura");
        // El mismo consejo que da el lector del agente; si no se acepta, se lee igual.
        (void)::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_RANDOM);
        for (int h = 0; h < hilos; ++h) hilos_.emplace_back([this](std::stop_token parar) { trabajar(parar); });
    }

    ~SistemaPread() override {
        for (auto& h : hilos_) h.request_stop();
        hay_trabajo_.notify_all();
        hilos_.clear();  // espera a los hilos antes de que el resto del objeto desaparezca
    }

    void traer(std::span<const std::int64_t> ids, std::uint8_t* destino) override {
        std::unique_lock cerrojo(m_);
        ids_ = ids;
        destino_ = destino;
        siguiente_.store(0);
        correcto_ = true;
        activos_ = hilos_.size();
        ++generacion_;
        hay_trabajo_.notify_all();
        hecho_.wait(cerrojo, [this] { return activos_ == 0; });
        if (!correcto_) throw std::runtime_error("pread no leyó una fila entera");
    }

private:
    void trabajar(std::stop_token parar) {
        std::uint64_t vista = 0;
        for (;;) {
            {
                std::unique_lock cerrojo(m_);
                if (!hay_trabajo_.wait(cerrojo, parar, [&] { return generacion_ != vista; })) return;
                vista = generacion_;
            }
            const bool bien = leer_tandas();
            std::lock_guard cerrojo(m_);
            if (!bien) correcto_ = false;
            if (--activos_ == 0) hecho_.notify_one();
        }
    }

    // Toma tandas de ocho filas del lote en curso hasta que no queden; false si alguna falló.
    bool leer_tandas() {
        bool bien = true;
        for (;;) {
            const std::size_t v = siguiente_.fetch_add(FILAS_POR_TANDA);
            if (v >= ids_.size()) return bien;
            const std::size_t e = std::min(v + FILAS_POR_TANDA, ids_.size());
            for (std::size_t k = v; k < e; ++k) bien = leer_fila(static_cast<std::uint64_t>(ids_[k]), destino_ + k * tabla_.ancho) && bien;
        }
    }

    bool leer_fila(std::uint64_t fila, std::uint8_t* destino) const {
        if (fila >= tabla_.filas) return false;
        const auto desplazamiento = desplazamiento_de_fila(tabla_, fila);
        return desplazamiento && ::pread(fd_.get(), destino, tabla_.ancho, static_cast<off_t>(*desplazamiento)) ==
                                     static_cast<ssize_t>(tabla_.ancho);
    }

    Tabla tabla_;
    Descriptor fd_;
    std::mutex m_;
    std::condition_variable_any hay_trabajo_;
    std::condition_variable hecho_;
    std::uint64_t generacion_ = 0;    // cambia con cada lote (bajo m_)
    std::size_t activos_ = 0;         // hilos que aún no han terminado el lote (bajo m_)
    bool correcto_ = true;            // bajo m_
    std::span<const std::int64_t> ids_;  // escritos bajo m_ antes de cambiar generacion_
    std::uint8_t* destino_ = nullptr;
    std::atomic<std::size_t> siguiente_{0};
    std::vector<std::jthread> hilos_;  // el último miembro: sus hilos usan todo lo anterior
};

}  // namespace

std::unique_ptr<Sistema> sistema_pread(const std::string& ruta_tabla, int hilos) {
    return std::make_unique<SistemaPread>(ruta_tabla, hilos);
}

}  // namespace zelvar::comparacion
