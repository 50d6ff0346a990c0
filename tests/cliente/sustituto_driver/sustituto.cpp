// Sustituto del driver de CUDA para las pruebas, escrito a partir de lo que el cliente espera de
// él: cuLaunchHostFunc encola una función de host en un flujo, y cada flujo ejecuta las suyas en
// orden en un hilo propio. Se le puede pedir que rechace con un código dado.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using FuncionHost = void (*)(void*);

class Flujo {
public:
    Flujo() : hilo_([this](std::stop_token parada) { ejecutar(parada); }) {}
    ~Flujo() {
        hilo_.request_stop();
        hay_.notify_all();
    }

    void encolar(FuncionHost f, void* datos) {
        const std::lock_guard l(m_);
        cola_.emplace_back(f, datos);
        hay_.notify_all();
    }
    void esperar_vacia() {
        std::unique_lock l(m_);
        vacia_.wait(l, [this] { return cola_.empty() && !ocupado_; });
    }

private:
    void ejecutar(std::stop_token parada) {
        std::unique_lock l(m_);
        for (;;) {
            if (!hay_.wait(l, parada, [this] { return !cola_.empty(); })) return;
            auto [f, datos] = cola_.front();
            cola_.pop_front();
            ocupado_ = true;
            l.unlock();
            f(datos);
            l.lock();
            ocupado_ = false;
            vacia_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable_any hay_;
    std::condition_variable_any vacia_;
    std::deque<std::pair<FuncionHost, void*>> cola_;
    bool ocupado_ = false;
    std::jthread hilo_;
};

std::mutex flujos_m;
std::map<void*, std::unique_ptr<Flujo>> flujos;
std::atomic<int> codigo_de_rechazo{0};
std::atomic<FuncionHost> ultima_funcion{nullptr};
std::atomic<void*> ultimos_datos{nullptr};

Flujo& flujo_de(void* manejador) {
    const std::lock_guard l(flujos_m);
    auto& f = flujos[manejador];
    if (!f) f = std::make_unique<Flujo>();
    return *f;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int cuLaunchHostFunc(void* flujo, FuncionHost funcion, void* datos) {
    if (const int codigo = codigo_de_rechazo.load(); codigo != 0) return codigo;
    ultima_funcion = funcion;
    ultimos_datos = datos;
    flujo_de(flujo).encolar(funcion, datos);
    return 0;
}

// A partir de ahora cuLaunchHostFunc devuelve `codigo` sin encolar nada (0: vuelve a aceptar).
__attribute__((visibility("default"))) void sustituto_rechazar(int codigo) { codigo_de_rechazo = codigo; }

// Espera a que el flujo haya ejecutado todo lo encolado.
__attribute__((visibility("default"))) void sustituto_esperar(void* flujo) { flujo_de(flujo).esperar_vacia(); }

// La última función de host aceptada y su dato.
__attribute__((visibility("default"))) void sustituto_ultima(FuncionHost* funcion, void** datos) {
    *funcion = ultima_funcion;
    *datos = ultimos_datos;
}

}  // extern "C"
