#include "cliente/tras_fork.hpp"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <vector>

namespace zelvar {

namespace detalle {
std::atomic<std::uint64_t> generacion_proceso{0};
}

namespace {

// Los mutex inscritos y el cerrojo que protege la lista. fork() lo tiene tomado desde la
// preparación hasta después de la copia, así que nadie se inscribe ni se borra a mitad.
struct Registro {
    std::mutex cerrojo;
    std::vector<std::mutex*> inscritos;
};

void preparar() noexcept;
void soltar_en_el_padre() noexcept;
void soltar_en_el_hijo() noexcept;

// Construye el registro en `area` e instala los manejadores de fork().
Registro* instalar(void* area) {
    auto* r = ::new (area) Registro;
    const int e = ::pthread_atfork(&preparar, &soltar_en_el_padre, &soltar_en_el_hijo);
    if (e != 0) {
        r->~Registro();
        throw std::system_error(e, std::generic_category(), "pthread_atfork");
    }
    return r;
}

// El registro no se destruye nunca (vive en memoria estática sin destructor): un fork() o un
// Cliente destruido durante la salida del proceso lo siguen encontrando.
Registro& registro() {
    alignas(Registro) static unsigned char area[sizeof(Registro)];
    static Registro* const r = instalar(area);
    return *r;
}

void preparar() noexcept {
    Registro& r = registro();
    r.cerrojo.lock();
    for (std::mutex* m : r.inscritos) m->lock();
}

void soltar_todos(Registro& r) noexcept {
    for (auto m = r.inscritos.rbegin(); m != r.inscritos.rend(); ++m) (*m)->unlock();
    r.cerrojo.unlock();
}

void soltar_en_el_padre() noexcept { soltar_todos(registro()); }

void soltar_en_el_hijo() noexcept {
    detalle::generacion_proceso.fetch_add(1, std::memory_order_relaxed);
    soltar_todos(registro());
}

}  // namespace

InscripcionFork::InscripcionFork(std::mutex& mutex) : mutex_(&mutex) {
    Registro& r = registro();
    const std::lock_guard bloqueo(r.cerrojo);
    r.inscritos.push_back(mutex_);
}

InscripcionFork::~InscripcionFork() {
    Registro& r = registro();
    const std::lock_guard bloqueo(r.cerrojo);
    r.inscritos.erase(std::find(r.inscritos.begin(), r.inscritos.end(), mutex_));
}

}  // namespace zelvar
