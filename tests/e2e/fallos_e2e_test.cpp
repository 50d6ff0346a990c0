// Fallos inyectados con procesos reales: servidores detenidos, reanudados y matados a mitad de
// respuesta, y la tabla truncada o sustituida bajo quien la sirve. Toda fila que recibe un cliente
// se compara con la fila reproducible que le toca: nunca una fila distinta de cero equivocada, y
// ceros solo donde el cliente dice haberlos puesto en modo degradado.
//
// ZELVAR_FALLOS_RONDAS (entero, por defecto 1) multiplica las rondas de fallos de los servidores.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/proceso_hijo.hpp"
#include "apoyo/variable_de_entorno.hpp"
#include "comun/formatear.hpp"
#include "entorno_e2e.hpp"
#include "tabla/apoyo_ficheros.hpp"
#include "tabla/escritor.hpp"
#include "tabla/filas_reproducibles.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

using namespace std::chrono_literals;
using prueba::ProcesoHijo;
using prueba::VariableDeEntorno;
using ClienteUnico = std::unique_ptr<Cliente, decltype(&destruir_cliente)>;

// Filas anchas y peticiones grandes: una respuesta de varios MB tarda lo bastante en cruzar el
// socket como para que una señal caiga en medio de su envío.
constexpr std::uint64_t FILAS = 65536;
constexpr std::uint32_t ANCHO = 160;  // lo más ancho que admite la caché compartida
constexpr std::size_t IDS_POR_LLAMADA = 20000;  // 3,2 MB por respuesta

// Lo que vieron los clientes, posición a posición.
struct Recuento {
    std::uint64_t llamadas = 0;
    std::uint64_t correctas = 0;          // la fila reproducible de su id
    std::uint64_t ceros = 0;              // fila a cero
    std::uint64_t equivocadas = 0;        // ni la suya ni ceros
    std::uint64_t llamadas_degradadas = 0;
    std::uint64_t cuentas_que_no_cuadran = 0;  // ceros que el cliente no contó como degradados, o al revés
    std::uint64_t fallidas = 0;           // resultado distinto de 0 (con el modo degradado no debe haber)

    void sumar(const Recuento& r) {
        llamadas += r.llamadas;
        correctas += r.correctas;
        ceros += r.ceros;
        equivocadas += r.equivocadas;
        llamadas_degradadas += r.llamadas_degradadas;
        cuentas_que_no_cuadran += r.cuentas_que_no_cuadran;
        fallidas += r.fallidas;
    }
};

// Una llamada de `cuantos` ids al azar de [0, FILAS) con el modo degradado activo (lo normal en un
// cliente), comprobada contra las filas de la semilla `semilla`. Devuelve lo visto en ella.
Recuento llamar_y_comprobar(Cliente* c, std::uint64_t semilla, std::mt19937_64& azar, std::size_t cuantos) {
    std::vector<std::int64_t> ids(cuantos);
    for (auto& id : ids) id = static_cast<std::int64_t>(azar() % FILAS);
    std::vector<std::uint8_t> destino(cuantos * ANCHO, 0xEE), fila(ANCHO);
    CuentasFilas cuentas{};
    Recuento r;
    r.llamadas = 1;
    if (traer_filas_con_cuentas(c, ids.data(), ids.size(), 0, FILAS, destino.data(), &cuentas, nullptr, 0) != 0) {
        r.fallidas = 1;
        return r;
    }
    for (std::size_t i = 0; i < cuantos; ++i) {
        const std::uint8_t* recibida = destino.data() + i * ANCHO;
        fila_reproducible(semilla, static_cast<std::uint64_t>(ids[i]), fila.data(), ANCHO);
        if (std::equal(fila.begin(), fila.end(), recibida)) {
            ++r.correctas;
        } else if (std::all_of(recibida, recibida + ANCHO, [](std::uint8_t b) { return b == 0; })) {
            ++r.ceros;
        } else {
            ++r.equivocadas;
        }
    }
    if (r.ceros != cuentas.ceros_sin_respuesta || r.correctas != cuentas.de_cache + cuentas.del_par) {
        r.cuentas_que_no_cuadran = 1;
    }
    if (cuentas.ceros_sin_respuesta > 0) r.llamadas_degradadas = 1;
    return r;
}

// Clientes que piden sin parar en hilos propios hasta que se les para; cada uno con su Cliente.
class Pedidores {
public:
    // Un hilo por dirección de `direcciones`; las filas se comprueban con la semilla `semilla`.
    Pedidores(const std::vector<std::string>& direcciones, std::uint64_t semilla, std::size_t cuantos)
        : enteras_(direcciones.size(), 0) {
        for (std::size_t k = 0; k < direcciones.size(); ++k) {
            hilos_.emplace_back([this, d = direcciones[k], semilla, cuantos, k] { pedir(d, semilla, cuantos, k); });
        }
    }
    ~Pedidores() { parar(); }
    Pedidores(const Pedidores&) = delete;
    Pedidores& operator=(const Pedidores&) = delete;

    void parar() {
        parar_ = true;
        for (auto& h : hilos_) {
            if (h.joinable()) h.join();
        }
    }
    Recuento total() const {
        std::lock_guard cerrojo(cerrojo_);
        return total_;
    }
    // Por hilo, cuántas llamadas suyas recibieron todas sus filas (ningún cero).
    std::vector<std::uint64_t> enteras() const {
        std::lock_guard cerrojo(cerrojo_);
        return enteras_;
    }
    // Espera, como mucho `plazo`, a que cada hilo tenga una llamada entera más que en `antes`.
    bool todos_enteros_otra_vez(const std::vector<std::uint64_t>& antes, std::chrono::milliseconds plazo) const {
        const auto limite = std::chrono::steady_clock::now() + plazo;
        while (true) {
            const std::vector<std::uint64_t> ahora = enteras();
            bool todos = true;
            for (std::size_t k = 0; k < ahora.size(); ++k) todos = todos && ahora[k] > antes[k];
            if (todos) return true;
            if (std::chrono::steady_clock::now() > limite) return false;
            std::this_thread::sleep_for(2ms);
        }
    }
    std::uint64_t sin_cliente() const { return sin_cliente_.load(); }
    // Espera a que `condicion(total())` se cumpla, como mucho `plazo`.
    bool esperar(const std::function<bool(const Recuento&)>& condicion, std::chrono::milliseconds plazo) const {
        const auto limite = std::chrono::steady_clock::now() + plazo;
        while (!condicion(total())) {
            if (std::chrono::steady_clock::now() > limite) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

private:
    void pedir(const std::string& direccion, std::uint64_t semilla, std::size_t cuantos, std::size_t k) {
        char razon[512] = "";
        ClienteUnico c(crear_cliente(direccion.c_str(), razon, sizeof razon), &destruir_cliente);
        if (!c) {
            sin_cliente_.fetch_add(1);
            return;
        }
        std::mt19937_64 azar(1000 + k);
        while (!parar_) {
            const Recuento r = llamar_y_comprobar(c.get(), semilla, azar, cuantos);
            std::lock_guard cerrojo(cerrojo_);
            total_.sumar(r);
            if (r.fallidas == 0 && r.llamadas_degradadas == 0) ++enteras_[k];
        }
    }

    std::atomic<bool> parar_{false};
    std::atomic<std::uint64_t> sin_cliente_{0};
    mutable std::mutex cerrojo_;
    Recuento total_;
    std::vector<std::uint64_t> enteras_;
    std::vector<std::thread> hilos_;
};

// Bytes de respuesta en camino del servidor de `puerto` a sus clientes en este instante: lo que
// sus sockets han escrito y aún no llegó a leer nadie (cola de salida del lado del servidor más
// cola de entrada del lado del cliente, sobre 127.0.0.1). Y cuántas conexiones establecidas tiene.
struct EnVuelo {
    std::uint64_t bytes = 0;
    int conexiones = 0;
};

EnVuelo en_vuelo(std::uint16_t puerto) {
    std::ifstream f("/proc/net/tcp");
    std::string linea;
    std::getline(f, linea);  // títulos
    EnVuelo v;
    while (std::getline(f, linea)) {
        std::istringstream campos(linea);
        std::string sl, local, remota, estado, colas;
        campos >> sl >> local >> remota >> estado >> colas;
        if (estado != "01" || local.size() < 6 || remota.size() < 6 || colas.find(':') == std::string::npos) continue;
        const auto puerto_de = [](const std::string& d) {
            return static_cast<std::uint16_t>(std::stoul(d.substr(d.find(':') + 1), nullptr, 16));
        };
        const std::uint64_t salida = std::stoull(colas.substr(0, colas.find(':')), nullptr, 16);
        const std::uint64_t entrada = std::stoull(colas.substr(colas.find(':') + 1), nullptr, 16);
        if (puerto_de(local) == puerto) {
            v.bytes += salida;
            ++v.conexiones;
        } else if (puerto_de(remota) == puerto) {
            v.bytes += entrada;
        }
    }
    return v;
}

int rondas_pedidas() {
    const char* v = std::getenv("ZELVAR_FALLOS_RONDAS");
    const int n = v != nullptr ? std::atoi(v) : 1;
    return std::clamp(n, 1, 1000);
}

bool vivo(ProcesoHijo& p) { return !p.esperar_fin(0ms).has_value(); }

// Al acabar un escenario: el proceso sigue vivo y ningún sanitizador se quejó.
void vivo_y_sin_quejas(ProcesoHijo& p) {
    EXPECT_TRUE(vivo(p)) << p.salida() << p.errores();
    EXPECT_EQ(p.errores().find("Sanitizer"), std::string::npos) << p.errores();
}

// Para a los pedidores y comprueba lo que vale en cualquier escenario: todos tuvieron Cliente,
// ninguna fila equivocada, las cuentas cuadran y ninguna llamada falló. Devuelve el recuento.
Recuento parar_y_comprobar(Pedidores& pedidores) {
    pedidores.parar();
    const Recuento r = pedidores.total();
    EXPECT_EQ(pedidores.sin_cliente(), 0u);
    EXPECT_EQ(r.equivocadas, 0u);
    EXPECT_EQ(r.cuentas_que_no_cuadran, 0u);
    EXPECT_EQ(r.fallidas, 0u);
    return r;
}

// "llamadas …; filas comprobadas …: correctas …, a cero en modo degradado …, equivocadas …".
std::string resumen(const Recuento& r) {
    return formatear("llamadas {}; filas comprobadas {}: correctas {}, a cero en modo degradado {}, equivocadas {}",
                     r.llamadas, r.correctas + r.ceros + r.equivocadas, r.correctas, r.ceros, r.equivocadas);
}

// Espera, como mucho `plazo`, a que los pedidores hagan `seguidas` llamadas más sin que ninguna
// ponga ceros.
bool sin_ceros_de_nuevo(const Pedidores& p, std::uint64_t seguidas, std::chrono::milliseconds plazo) {
    const auto limite = std::chrono::steady_clock::now() + plazo;
    while (std::chrono::steady_clock::now() < limite) {
        const Recuento desde = p.total();
        if (!p.esperar([&](const Recuento& r) { return r.llamadas >= desde.llamadas + seguidas; }, 5s)) return false;
        if (p.total().llamadas_degradadas == desde.llamadas_degradadas) return true;
    }
    return false;
}

class FallosE2E : public ::testing::Test {
protected:
    // El modo degradado, como en un cliente normal.
    const VariableDeEntorno degradar{"ZELVAR_DEGRADAR", std::nullopt};
};

// Dos servidores en la lista de direcciones, un agente que pide a través de ellos y clientes que
// piden al agente y directamente a los servidores. Los servidores se detienen y reanudan antes
// del plazo de espera, se detienen más allá de él y se matan (y se vuelven a lanzar en su
// puerto), una y otra vez, mientras las respuestas grandes están en camino.
TEST_F(FallosE2E, ServidoresDetenidosReanudadosYMatadosAMitadDeRespuesta) {
    prueba::EntornoE2E e(FILAS, ANCHO, 29);
    const VariableDeEntorno espera("ZELVAR_ESPERA_MS", "500");          // enlace del agente y clientes TCP
    const VariableDeEntorno conexion("ZELVAR_CONEXION_MS", "200");
    const VariableDeEntorno espera_local("ZELVAR_ESPERA_LOCAL_MS", "15000");  // el agente siempre contesta antes
    const std::uint16_t puertos[2] = {prueba::puerto_libre(), prueba::puerto_libre()};
    ASSERT_NE(puertos[0], puertos[1]);
    std::unique_ptr<ProcesoHijo> servidores[2] = {e.servidor(puertos[0]), e.servidor(puertos[1])};
    const std::string lista =
        "127.0.0.1:" + std::to_string(puertos[0]) + ";127.0.0.1:" + std::to_string(puertos[1]);
    auto agente = e.agente({"--servidor", lista}, 4096);  // caché mucho menor que lo pedido
    ASSERT_TRUE(agente->esperar_linea("agente listo")) << agente->salida();

    Pedidores pedidores({e.direccion(), e.direccion(), lista, lista}, 29, IDS_POR_LLAMADA);
    std::vector<std::uint64_t> enteras_antes(4, 0);
    ASSERT_TRUE(pedidores.todos_enteros_otra_vez(enteras_antes, 30s));

    enum Tipo { detener_y_reanudar, detener_mas_que_el_plazo, matar, TIPOS };
    const char* const nombres[TIPOS] = {"detenido y reanudado antes del plazo", "detenido más que el plazo",
                                        "matado y relanzado"};
    // Muchas de las rápidas; una sola larga al final, porque tras un plazo agotado los clientes
    // esperan 5 s antes de reconectar.
    std::vector<Tipo> plan;
    for (int i = 0; i < 6 * rondas_pedidas(); ++i) {
        plan.push_back(detener_y_reanudar);
        plan.push_back(matar);
    }
    std::mt19937_64 azar(77);
    std::shuffle(plan.begin(), plan.end(), azar);
    plan.push_back(detener_mas_que_el_plazo);

    int inyectados[TIPOS] = {}, con_respuesta_en_vuelo[TIPOS] = {}, sin_volver_a_tiempo = 0;
    for (const Tipo tipo : plan) {
        // Cada cliente ha vuelto a recibir filas enteras desde el fallo anterior: la señal cae en
        // una conexión que ya funcionó, no en la reconexión del fallo anterior (un intercambio
        // fallido en un enlace recién hecho aplaza la siguiente reconexión 5 s).
        if (!pedidores.todos_enteros_otra_vez(enteras_antes, 12s)) ++sin_volver_a_tiempo;
        enteras_antes = pedidores.enteras();
        // Al que tenga más conexiones abiertas (ahí están los clientes), cuando tenga una
        // respuesta en camino o, si tarda, al cabo de 300 ms.
        const int i = en_vuelo(puertos[0]).conexiones >= en_vuelo(puertos[1]).conexiones ? 0 : 1;
        const auto limite = std::chrono::steady_clock::now() + 300ms;
        while (en_vuelo(puertos[i]).bytes == 0 && std::chrono::steady_clock::now() < limite) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        servidores[i]->senal(tipo == matar ? SIGKILL : SIGSTOP);
        const EnVuelo v = en_vuelo(puertos[i]);
        ++inyectados[tipo];
        if (v.bytes > 0) ++con_respuesta_en_vuelo[tipo];
        if (tipo == matar) {
            EXPECT_EQ(servidores[i]->esperar_fin(), 128 + SIGKILL);
            servidores[i] = e.servidor(puertos[i]);
        } else {
            std::this_thread::sleep_for(tipo == detener_y_reanudar ? std::chrono::milliseconds(20 + azar() % 250)
                                                                   : std::chrono::milliseconds(1500));
            servidores[i]->senal(SIGCONT);
        }
    }
    // Todo vuelve: pasados los 5 s de espera para reconectar, ocho llamadas seguidas sin ceros.
    EXPECT_TRUE(sin_ceros_de_nuevo(pedidores, 8, 20s));
    const Recuento r = parar_y_comprobar(pedidores);
    // El fallo largo no exige ceros: con dos servidores en la lista, la llamada que se queda sin
    // tiempo en uno sigue en el otro.
    EXPECT_EQ(sin_volver_a_tiempo, 0);
    vivo_y_sin_quejas(*agente);
    for (auto& s : servidores) vivo_y_sin_quejas(*s);
    for (int t = 0; t < TIPOS; ++t) {
        std::printf("%s: %d veces (%d con bytes de respuesta en camino al llegar la señal)\n", nombres[t],
                    inyectados[t], con_respuesta_en_vuelo[t]);
    }
    std::printf("veces que los clientes no volvieron a recibir filas enteras en 12 s: %d\n", sin_volver_a_tiempo);
    std::printf("%s\n", resumen(r).c_str());
}

// Quién sirve la tabla que cambia bajo sus pies.
enum class Quien { servidor, servidor_en_memoria, agente_solo_disco };
// Qué le pasa al fichero de la tabla mientras se sirve.
enum class Cambio {
    truncada_en_los_datos,  // queda la cabecera y parte de las filas
    truncada_a_cero,
    otra_renombrada_encima,  // otra tabla de la misma forma ocupa su nombre; el fichero abierto sigue igual
    otra_copiada_encima,     // otra tabla reescrita en el mismo fichero (truncado y escrito en su sitio)
};

struct CasoTabla {
    const char* nombre;
    Quien quien;
    Cambio cambio;
};

// Qué deben ver los clientes tras el cambio.
enum class Tras {
    ceros,      // el fichero ya no tiene la tabla anunciada: SIN_ORIGEN, ceros en modo degradado
    enteras,    // el fichero abierto sigue entero: tras una pausa como mucho, filas enteras otra vez
    cualquiera, // copia en memoria: puede seguir sirviendo o contestar SIN_ORIGEN mientras el fichero es corto
};

Tras lo_que_toca(const CasoTabla& c) {
    if (c.quien == Quien::servidor_en_memoria) return Tras::cualquiera;
    return c.cambio == Cambio::otra_renombrada_encima ? Tras::enteras : Tras::ceros;
}

class TablaCambiadaE2E : public ::testing::TestWithParam<CasoTabla> {
protected:
    const VariableDeEntorno degradar{"ZELVAR_DEGRADAR", std::nullopt};
};

// La tabla cambia mientras dos clientes piden sin parar: nadie muere por SIGBUS, ninguna fila
// equivocada llega a un cliente, y cuando el fichero deja de tener la tabla anunciada los
// clientes reciben ceros en modo degradado en vez de filas.
TEST_P(TablaCambiadaE2E, NadieMuereNiRecibeFilasEquivocadas) {
    const CasoTabla& caso = GetParam();
    constexpr std::uint64_t SEMILLA = 31;
    prueba::EntornoE2E e(FILAS, ANCHO, SEMILLA);
    const VariableDeEntorno espera("ZELVAR_ESPERA_MS", "1000");
    const VariableDeEntorno espera_local("ZELVAR_ESPERA_LOCAL_MS", "5000");
    prueba::envejecer(e.tabla());  // un cambio inmediato no cae en el mismo tic del reloj de ficheros
    const std::string otra = e.dir() + "/otra.safetensors";
    escribir_tabla(otra, OpcionesTabla{FILAS, ANCHO, 0, SEMILLA + 1, "ple"});

    std::unique_ptr<ProcesoHijo> quien;
    std::string direccion;
    if (caso.quien == Quien::agente_solo_disco) {
        quien = e.agente_de_fichero(4096);
        direccion = e.direccion();
    } else {
        const std::uint16_t puerto = prueba::puerto_libre();
        direccion = "127.0.0.1:" + std::to_string(puerto);
        quien = std::make_unique<ProcesoHijo>(
            ZELVAR_SERVIDOR_BINARIO,
            std::vector<std::string>{"--fichero", e.tabla(), "--escuchar", direccion, "--hilos", "2", "--en-memoria",
                                     caso.quien == Quien::servidor_en_memoria ? "si" : "no"},
            e.dir());
        ASSERT_TRUE(quien->esperar_linea(direccion)) << quien->salida() << quien->errores();
    }

    Pedidores pedidores({direccion, direccion}, SEMILLA, 8000);
    ASSERT_TRUE(pedidores.esperar([](const Recuento& r) { return r.llamadas >= 6; }, 30s));
    const Recuento antes = pedidores.total();
    EXPECT_EQ(antes.llamadas_degradadas, 0u);
    const auto tamano = std::filesystem::file_size(e.tabla());
    switch (caso.cambio) {
        case Cambio::truncada_en_los_datos:
            std::filesystem::resize_file(e.tabla(), tamano * 3 / 5);
            break;
        case Cambio::truncada_a_cero:
            std::filesystem::resize_file(e.tabla(), 0);
            break;
        case Cambio::otra_renombrada_encima:
            std::filesystem::rename(otra, e.tabla());
            break;
        case Cambio::otra_copiada_encima:
            prueba::copiar_encima(otra, e.tabla());
            break;
    }
    switch (lo_que_toca(caso)) {
        case Tras::ceros:
            EXPECT_TRUE(pedidores.esperar(
                [&](const Recuento& r) { return r.llamadas_degradadas >= antes.llamadas_degradadas + 4; }, 20s));
            break;
        case Tras::enteras:
            // El cambio de nombre también cambia la fecha de estado del fichero abierto: puede haber
            // una pausa con SIN_ORIGEN hasta releer su cabecera, que sigue siendo la anunciada.
            EXPECT_TRUE(sin_ceros_de_nuevo(pedidores, 6, 20s));
            break;
        case Tras::cualquiera:
            EXPECT_TRUE(pedidores.esperar([&](const Recuento& r) { return r.llamadas >= antes.llamadas + 12; }, 20s));
            break;
    }
    const Recuento r = parar_y_comprobar(pedidores);
    vivo_y_sin_quejas(*quien);
    std::printf("%s: %s\n", caso.nombre, resumen(r).c_str());
}

constexpr CasoTabla CASOS_TABLA[] = {
    {"ServidorTruncadaEnLosDatos", Quien::servidor, Cambio::truncada_en_los_datos},
    {"ServidorTruncadaACero", Quien::servidor, Cambio::truncada_a_cero},
    {"ServidorOtraRenombradaEncima", Quien::servidor, Cambio::otra_renombrada_encima},
    {"ServidorOtraCopiadaEncima", Quien::servidor, Cambio::otra_copiada_encima},
    {"EnMemoriaTruncadaEnLosDatos", Quien::servidor_en_memoria, Cambio::truncada_en_los_datos},
    {"EnMemoriaOtraCopiadaEncima", Quien::servidor_en_memoria, Cambio::otra_copiada_encima},
    {"DiscoTruncadaEnLosDatos", Quien::agente_solo_disco, Cambio::truncada_en_los_datos},
    {"DiscoTruncadaACero", Quien::agente_solo_disco, Cambio::truncada_a_cero},
    {"DiscoOtraRenombradaEncima", Quien::agente_solo_disco, Cambio::otra_renombrada_encima},
    {"DiscoOtraCopiadaEncima", Quien::agente_solo_disco, Cambio::otra_copiada_encima},
};

INSTANTIATE_TEST_SUITE_P(Casos, TablaCambiadaE2E, ::testing::ValuesIn(CASOS_TABLA),
                         [](const ::testing::TestParamInfo<CasoTabla>& i) { return std::string(i.param.nombre); });

}  // namespace
}  // namespace zelvar
