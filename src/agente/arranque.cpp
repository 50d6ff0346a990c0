#include "agente/arranque.hpp"

#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "agente/escucha.hpp"
#include "agente/informe.hpp"
#include "agente/metricas_agente.hpp"
#include "cliente/cache/formato_cache.hpp"
#include "comun/registrar.hpp"
#include "protocolo/direccion.hpp"
#include "servicio/conexion_local.hpp"
#include "servicio/reparto.hpp"
#include "tabla/tabla.hpp"
#include "cliente/enlace_del_agente.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

constexpr int TAM_RAZON = 512;

// Bytes por conjunto que da la cifra de GB del encabezado: las 8 ranuras de filas, 1408 B. No es
// el tamaño del conjunto en el fichero de caché (1472 B, con la manecilla y su relleno): la cifra
// dice lo que ocupan las filas guardables, y así se ha escrito siempre en el registro.
constexpr std::uint64_t BYTES_DE_FILAS_POR_CONJUNTO = VIAS * sizeof(Ranura);
static_assert(BYTES_DE_FILAS_POR_CONJUNTO == 1408);

void dormir_5s() {
    timespec resto{5, 0};
    while (::nanosleep(&resto, &resto) != 0 && errno == EINTR) {
    }
}

// Espera al servidor: con fichero, un solo intento; sin él, cada 5 s hasta que conteste.
// Devuelve la razón del último fallo (vacía si hay enlace).
std::string esperar_al_servidor(Agente& a, const Opciones& o) {
    std::array<char, TAM_RAZON> razon{};
    for (int intento = 0;; ++intento) {
        razon.fill('\0');
        a.cliente.exchange(crear_enlace_del_agente(o.servidor.c_str(), razon.data(), TAM_RAZON));
        if (a.cliente.load() != nullptr) return "";
        if (!o.fichero.empty()) return razon.data();
        if (intento % 12 == 0) registrar("esperando al servidor {}: {}", o.servidor, razon.data());
        dormir_5s();
    }
}

// Cada dirección de la lista de --servidor ha de tener forma de dirección (con un puerto de 0 a
// 65535): un error así no se arregla esperando, así que detiene el arranque.
void comprobar_direcciones(const std::string& lista) {
    std::size_t inicio = 0;
    while (inicio <= lista.size()) {
        std::size_t fin = lista.find(';', inicio);
        if (fin == std::string::npos) fin = lista.size();
        if (fin > inicio) {
            if (const auto error = error_de_direccion(std::string_view(lista).substr(inicio, fin - inicio))) {
                throw std::runtime_error("--servidor: " + *error);
            }
        }
        inicio = fin + 1;
    }
}

void identidad_de_la_tabla(Agente& a, const Opciones& o, const std::string& razon) {
    if (Cliente* c = a.cliente.load()) {
        (void)info_tabla(c, &a.info.filas, &a.info.ancho, &a.info.escala, &a.info.huella);  // siempre 0
        return;
    }
    const Tabla t = leer_tabla(o.fichero);
    a.info = InfoTabla{t.filas, t.ancho, t.escala, 0, huella_de(t.cabecera)};
    if (!o.servidor.empty()) {
        registrar("servidor {} no disponible al arrancar ({}): se empieza solo con el disco", o.servidor, razon);
    } else {
        registrar("sin servidor configurado: agente solo local, tabla {} desde el disco", o.fichero);
    }
}

void abrir_disco(Agente& a, const Opciones& o) {
    a.disco.hilos = o.hilos_disco;
    a.fallos_para_disco = o.fallos_para_disco;
    a.reintento_red = static_cast<std::uint64_t>(o.reintento_red);
    // Siempre contra la identidad anunciada: sin servidor es la de la primera lectura del
    // fichero, y si este cambió desde entonces el disco no debe servir otra tabla con ella.
    a.disco.abrir(o.fichero, a.info.huella);
    registrar("respaldo en disco: {} (misma tabla; {} hilos de lectura; tras {} fallos de red seguidos; red "
              "reintentada cada {} s)",
              o.fichero, o.hilos_disco, o.fallos_para_disco, o.reintento_red);
}

void encabezado(const Agente& a, const Opciones& o) {
    const std::uint64_t conjuntos = a.cache.num_conjuntos;
    registrar("tabla {:016x} ({} filas × {} B) desde {}; caché {} en {} filas ({:.1f} GB){}", a.info.huella,
              a.info.filas, a.info.ancho, a.cliente.load() != nullptr ? o.servidor : o.fichero,
              ruta_cache(a.info.huella), conjuntos * 8, static_cast<double>(conjuntos * BYTES_DE_FILAS_POR_CONJUNTO) / 1e9,
              a.cache.reutilizada ? ", reutilizada" : ", nueva");
}

}  // namespace

void arrancar(const Opciones& o) {
    auto agente = std::make_unique<Agente>();
    Agente& a = *agente;
    a.servidor = o.servidor;
    comprobar_direcciones(o.servidor);
    const std::string razon = o.servidor.empty() ? "" : esperar_al_servidor(a, o);
    identidad_de_la_tabla(a, o, razon);
    a.cache = crear_cache(a.info.huella, a.info.ancho, o.filas);
    if (!o.fichero.empty()) abrir_disco(a, o);
    encabezado(a, o);
    const Descriptor escucha = abrir_socket_local(o.socket);
    const std::unique_ptr<PuntoMetricas> metricas =
        o.metricas.empty() ? nullptr : abrir_punto_metricas(o.metricas, manejadores_del_agente(a));
    std::jthread informe([&a](std::stop_token parada) { informe_por_minuto(parada, a); });
    // Al salir por un error, el reparto se destruye antes que el estado: corta las conexiones y
    // espera a sus hilos, así que nadie usa ya el estado cuando este se destruye.
    Reparto reparto;
    bucle_de_aceptacion(escucha.get(), reparto, [&a](Descriptor fd) { return conexion_local(a, std::move(fd)); });
    throw std::logic_error("el bucle de aceptación no vuelve");
}

}  // namespace zelvar
