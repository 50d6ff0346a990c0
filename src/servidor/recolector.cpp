#include "servidor/recolector.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "comun/errores.hpp"
#include "comun/formatear.hpp"

namespace zelvar {
namespace {

// Una tarea se reparte en tantas piezas como hilos, para que todos trabajen en ella sin pagar
// más repartos de los necesarios; pero ninguna pieza baja de 4 KiB de filas. Con muchos hilos
// (tablas mayores que la memoria, donde cada fila es un fallo de página que espera al disco)
// eso da muchas lecturas a la vez incluso para una sola petición.
constexpr std::size_t BYTES_MINIMOS_POR_PIEZA = 4 * 1024;
// Revisar un id es una comparación y una cuenta: las piezas de revisión son mayores.
constexpr std::size_t IDS_POR_REVISION = 64 * 1024;

constexpr std::uint8_t MARCA_SIN_ORIGEN = 1;
constexpr std::uint8_t MARCA_FUERA = 2;

std::size_t piezas_para(std::size_t cuenta, std::size_t por_pieza) {
    return (cuenta + por_pieza - 1) / por_pieza;
}

Descriptor crear_aviso() {
    Descriptor fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!fd.valido()) {
        throw std::runtime_error(formatear("no se puede crear el aviso del recolector: {}",
                                           texto_de_error(errno)));
    }
    return fd;
}

}  // namespace

Lectura Tarea::resultado() const {
    const std::uint8_t m = marcas.load(std::memory_order_acquire);
    if ((m & MARCA_FUERA) != 0) return Lectura::fuera_de_tabla;
    if ((m & MARCA_SIN_ORIGEN) != 0) return Lectura::sin_origen;
    return Lectura::correcta;
}

Recolector::Recolector(const FuenteFilas& fuente, unsigned hilos)
    : fuente_(fuente),
      filas_minimas_(std::max<std::size_t>(1, BYTES_MINIMOS_POR_PIEZA / fuente.info().ancho)),
      aviso_(crear_aviso()) {
    const unsigned n = std::max(1u, hilos);
    hilos_.reserve(n);
    for (unsigned i = 0; i < n; ++i) hilos_.emplace_back([this] { trabajar(); });
}

Recolector::~Recolector() {
    {
        const Cerrojo l(cerrojo_);
        parar_ = true;
    }
    hay_trabajo_.notify_all();
    hilos_.clear();  // cada jthread se une al destruirse
}

void Recolector::lanzar(Tarea& tarea) {
    const std::size_t por_pieza =
        std::max(filas_minimas_, piezas_para(tarea.ids.size(), hilos_.size()));
    const std::size_t copia = piezas_para(tarea.ids.size(), por_pieza);
    const std::size_t revision = piezas_para(tarea.revisar.size(), IDS_POR_REVISION);
    tarea.marcas.store(0, std::memory_order_relaxed);
    tarea.pendientes.store(copia + revision, std::memory_order_relaxed);
    if (copia + revision == 0) {
        terminar(tarea);
        return;
    }
    {
        const Cerrojo l(cerrojo_);
        const std::size_t antes = cola_.size();
        try {
            encolar(tarea, tarea.ids.size(), por_pieza, false);
            encolar(tarea, tarea.revisar.size(), IDS_POR_REVISION, true);
        } catch (...) {
            cola_.resize(antes);  // ninguna pieza de una tarea a medio lanzar
            throw;
        }
    }
    const std::size_t despertar = std::min(copia + revision, hilos_.size());
    for (std::size_t i = 0; i < despertar; ++i) hay_trabajo_.notify_one();
}

void Recolector::encolar(Tarea& t, std::size_t cuenta, std::size_t por_pieza, bool revisar) {
    for (std::size_t desde = 0; desde < cuenta; desde += por_pieza) {
        cola_.push_back(Pieza{&t, desde, std::min(cuenta, desde + por_pieza), revisar});
    }
}

Tarea* Recolector::recoger() {
    std::uint64_t avisos = 0;
    // Solo vacía el contador del aviso; si no había nada (EAGAIN) da igual.
    (void)read(aviso_.get(), &avisos, sizeof avisos);
    const Cerrojo l(cerrojo_terminadas_);
    return std::exchange(terminadas_, nullptr);
}

void Recolector::trabajar() {
    while (true) {
        Pieza p{};
        {
            Cerrojo l(cerrojo_);
            hay_trabajo_.wait(l.bloqueo(),
                              [this]() ZELVAR_REQUIERE(cerrojo_) { return parar_ || !cola_.empty(); });
            if (cola_.empty()) return;
            p = cola_.front();
            cola_.pop_front();
        }
        hacer(p);
    }
}

void Recolector::hacer(const Pieza& p) {
    Tarea& t = *p.tarea;
    const std::size_t n = p.hasta - p.desde;
    const Lectura r =
        p.revisar ? fuente_.revisar_filas(t.revisar.subspan(p.desde, n), t.tamano)
                  : fuente_.copiar_filas(t.ids.subspan(p.desde, n),
                                         t.destino + p.desde * fuente_.info().ancho, t.tamano);
    if (r == Lectura::fuera_de_tabla) t.marcas.fetch_or(MARCA_FUERA, std::memory_order_relaxed);
    if (r == Lectura::sin_origen) t.marcas.fetch_or(MARCA_SIN_ORIGEN, std::memory_order_relaxed);
    // La última pieza (acq_rel: ve lo que escribieron las demás) entrega la tarea.
    if (t.pendientes.fetch_sub(1, std::memory_order_acq_rel) == 1) terminar(t);
}

void Recolector::terminar(Tarea& t) {
    {
        const Cerrojo l(cerrojo_terminadas_);
        t.siguiente = terminadas_;
        terminadas_ = &t;
    }
    const std::uint64_t uno = 1;
    // Solo falla si el contador desborda (2^64 − 2 avisos sin leer): el aviso ya está puesto.
    (void)write(aviso_.get(), &uno, sizeof uno);
}

}  // namespace zelvar
