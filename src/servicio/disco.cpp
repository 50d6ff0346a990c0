#include "servicio/disco.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "comun/formatear.hpp"
#include "comun/registrar.hpp"
#include "tabla/sello.hpp"

namespace zelvar {

// Una llamada pendiente a `leer_filas`. Vive en el marco de quien llama; la cola solo guarda
// su dirección.
struct Disco::Peticion {
    Peticion(std::span<const std::uint32_t> filas, std::uint8_t* area) : ids(filas), destino(area) {}

    std::span<const std::uint32_t> ids;
    std::uint8_t* destino;
    Permiso permiso;              // de la vigilancia, pedido antes de leer
    // Primera fila sin repartir; bajo `Disco::cerrojo_cola_` (el análisis no sabe nombrar el
    // mutex de otro objeto: lo dice `tomar_lote`, su único usuario).
    std::uint64_t siguiente = 0;
    Mutex cerrojo_peticion;
    std::uint64_t hechas ZELVAR_GUARDADO_POR(cerrojo_peticion) = 0;  // filas ya tratadas, bien o mal
    std::atomic<bool> correcta{true};
    std::condition_variable terminada;  // espera con `cerrojo_peticion`
};

// Las filas [v, e) de una petición, en manos de un hilo lector.
struct Disco::Lote {
    Peticion* peticion = nullptr;
    std::uint64_t v = 0;
    std::uint64_t e = 0;
};

namespace {

// Por encima de este st_blksize cada lectura de una fila trae un bloque grande entero.
constexpr std::int64_t BLOQUE_MAXIMO = 16384;
// f_type de fstatfs para ZFS.
constexpr std::int64_t TIPO_ZFS = 0x2fc12fc1;

// Las cifras de los avisos se midieron en bancada-1, la máquina de referencia.
constexpr const char* AVISO_BLOQUES =
    "AVISO: {} está en bloques de {} KB: cada fila leída del disco lee un bloque entero (en "
    "bancada-1, 1 MB → unas 3.000 filas/s, 4 KB → 95.000). Pon la tabla en un sistema de "
    "ficheros con bloques de 4 KB (XFS o ext4)";
constexpr const char* AVISO_ZFS =
    "AVISO: {} está en ZFS: las lecturas al azar de 4 KB no pasan de unas 95.000/s (en "
    "bancada-1; XFS en el mismo NVMe, 426.000). Para el agente sin servidor, mejor XFS o ext4";

// Consulta el almacenamiento del descriptor y registra su aviso, si lo hay. Nunca falla.
void registrar_aviso_de_almacenamiento(int fd, const std::string& ruta) {
    std::optional<std::int64_t> tam_bloque;
    std::optional<std::int64_t> tipo_sistema;
    struct statfs sistema {};
    if (::fstatfs(fd, &sistema) == 0) tipo_sistema = static_cast<std::int64_t>(sistema.f_type);
    struct stat estado {};
    if (::fstat(fd, &estado) == 0) tam_bloque = static_cast<std::int64_t>(estado.st_blksize);
    if (const auto aviso = aviso_de_almacenamiento(ruta, tam_bloque, tipo_sistema)) {
        registrar("{}", *aviso);
    }
}

}  // namespace

bool leer_fila(int fd, const Tabla& tabla, std::uint64_t fila, std::uint8_t* destino) {
    const std::optional<std::uint64_t> desplazamiento = desplazamiento_de_fila(tabla, fila);
    if (!desplazamiento) return false;
    const ssize_t leidos =
        ::pread(fd, destino, tabla.ancho, static_cast<off_t>(*desplazamiento));
    return leidos >= 0 && static_cast<std::uint64_t>(leidos) == tabla.ancho;
}

std::optional<std::string> aviso_de_almacenamiento(const std::string& ruta,
                                                    std::optional<std::int64_t> tam_bloque,
                                                    std::optional<std::int64_t> tipo_sistema) {
    if (tam_bloque && *tam_bloque > BLOQUE_MAXIMO) {
        return formatear(AVISO_BLOQUES, ruta, *tam_bloque / 1024);
    }
    if (tipo_sistema && *tipo_sistema == TIPO_ZFS) return formatear(AVISO_ZFS, ruta);
    return std::nullopt;
}

Disco::Disco() = default;

Disco::~Disco() {
    // Todos paran a la vez; cada uno sale solo cuando la cola está vacía.
    for (std::jthread& lector : lectores_) lector.request_stop();
    for (std::jthread& lector : lectores_) lector.join();
}

void Disco::abrir(const std::string& ruta, std::uint64_t huella_esperada) {
    // Una sola apertura: la cabecera que da la huella es la del fichero del que se leen las filas.
    Descriptor fd = abrir_fichero_tabla(ruta);
    const std::optional<EstadoFichero> referencia = estado_de(fd.get());
    tabla_ = leer_tabla_de(fd.get(), ruta);
    const std::uint64_t huella = huella_de(tabla_.cabecera);
    if (huella_esperada != 0 && huella != huella_esperada) {
        throw std::runtime_error(formatear("{} es otra tabla (huella {:016x}, el servidor {:016x})",
                                           ruta, huella, huella_esperada));
    }
    if (!referencia) throw std::runtime_error("no se puede leer el tamaño de " + ruta);
    fd_ = std::move(fd);
    ruta_ = ruta;
    // Si el fichero cambió mientras se cargaba, la primera lectura ya lo nota.
    vigilancia_.emplace(fd_.get(), ruta_, tabla_.cabecera, huella, *referencia, AnteCambio::suspender, reloj);
    // El consejo solo evita lecturas anticipadas inútiles: si se rechaza, se lee igual.
    (void)::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_RANDOM);
    registrar_aviso_de_almacenamiento(fd_.get(), ruta_);
    if (tabla_.sello.empty()) registrar("{}", aviso_sin_sello(ruta_));
    if (hilos > 0) lectores_.reserve(static_cast<std::size_t>(hilos));
    for (std::int32_t i = 0; i < hilos; ++i) {
        lectores_.emplace_back([this](std::stop_token parada) { bucle_lector(std::move(parada)); });
    }
}

bool Disco::leer_filas(std::span<const std::uint32_t> ids, std::uint8_t* destino) {
    Peticion peticion(ids, destino);
    if (vigilancia_) {
        // Sin fstat aquí: el de `acabar` basta para saber que lo leído es de la tabla anunciada.
        const std::optional<Permiso> permiso = vigilancia_->permitir_sin_mirar();
        if (!permiso) return false;
        peticion.permiso = *permiso;
    }
    if (ids.size() <= FILAS_POR_LOTE || lectores_.empty()) {
        leer_directo(peticion);
        acabar(peticion);
        return peticion.correcta.load();
    }
    {
        const Cerrojo cerrojo(cerrojo_cola_);
        cola_.push_back(&peticion);
        // Un lector por lote, y no más: los que ya estén ocupados toman los lotes que queden al
        // acabar el suyo, sin dormirse, porque miran la cola antes de esperar. Se avisa sin soltar
        // el cerrojo: ningún lector puede tomar la petición, acabarla y dejar que el Disco se
        // destruya mientras esta llamada aún usa `hay_trabajo_`.
        const std::size_t lotes = (ids.size() + FILAS_POR_LOTE - 1) / FILAS_POR_LOTE;
        for (std::size_t k = std::min(lotes, lectores_.size()); k > 0; --k) hay_trabajo_.notify_one();
    }
    // Desde aquí solo se toca la petición: el lector que la acaba suma `filas_leidas`.
    Cerrojo cerrojo(peticion.cerrojo_peticion);
    peticion.terminada.wait(cerrojo.bloqueo(), [&]() ZELVAR_REQUIERE(peticion.cerrojo_peticion) {
        return peticion.hechas == ids.size();
    });
    return peticion.correcta.load();
}

int Disco::fd() const { return fd_.get(); }

const std::string& Disco::ruta() const { return ruta_; }

const Tabla& Disco::tabla() const { return tabla_; }

std::size_t Disco::peticiones_en_cola() const {
    const Cerrojo cerrojo(cerrojo_cola_);
    return cola_.size();
}

void Disco::leer_directo(Peticion& peticion) {
    for (std::size_t k = 0; k < peticion.ids.size(); ++k) {
        if (!leer_fila(fd_.get(), tabla_, peticion.ids[k], peticion.destino + k * tabla_.ancho)) {
            peticion.correcta.store(false);
            return;
        }
    }
}

void Disco::bucle_lector(std::stop_token parada) {
    for (;;) {
        Lote lote;
        {
            Cerrojo cerrojo(cerrojo_cola_);
            hay_trabajo_.wait(cerrojo.bloqueo(), parada,
                              [this]() ZELVAR_REQUIERE(cerrojo_cola_) { return !cola_.empty(); });
            if (cola_.empty()) return;  // parada pedida y nada pendiente
            lote = tomar_lote();
        }
        if (al_repartir_lote) al_repartir_lote(lote.peticion, lote.v, lote.e);
        leer_lote(lote);
    }
}

// Con todas las filas de la petición tratadas: lo leído solo vale si el fichero no cambió
// mientras tanto. Lo llama quien trata la última fila, antes de despertar a quien espera.
void Disco::acabar(Peticion& peticion) {
    if (!peticion.correcta.load()) return;
    if (vigilancia_ && !vigilancia_->confirmar(peticion.permiso)) {
        peticion.correcta.store(false);
        return;
    }
    filas_leidas.fetch_add(peticion.ids.size());
}

Disco::Lote Disco::tomar_lote() {
    Peticion* peticion = cola_.front();
    const std::uint64_t total = peticion->ids.size();
    const std::uint64_t v = peticion->siguiente;
    const std::uint64_t e = std::min(v + FILAS_POR_LOTE, total);
    // Si le quedan filas pasa al final y se turna con las demás peticiones. Se añade antes de
    // quitarla para que un fallo de memoria no la pierda.
    if (e < total) cola_.push_back(peticion);
    cola_.pop_front();
    peticion->siguiente = e;
    return Lote{peticion, v, e};
}

void Disco::leer_lote(const Lote& lote) {
    Peticion& peticion = *lote.peticion;
    for (std::uint64_t k = lote.v; k < lote.e; ++k) {
        if (!leer_fila(fd_.get(), tabla_, peticion.ids[k], peticion.destino + k * tabla_.ancho)) {
            peticion.correcta.store(false);
            break;
        }
    }
    const std::uint64_t total = peticion.ids.size();
    const Cerrojo cerrojo(peticion.cerrojo_peticion);
    peticion.hechas += lote.e - lote.v;
    if (peticion.hechas == total) {
        acabar(peticion);
        // Con el cerrojo tomado: la petición sigue viva hasta que este hilo lo suelta, y
        // después ya no la toca.
        peticion.terminada.notify_one();
    }
}

}  // namespace zelvar
