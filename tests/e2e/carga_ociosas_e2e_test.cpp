// Carga contra el agente real: muchas conexiones abiertas que no piden nada mientras unos
// clientes de libzelvar piden filas sin parar. Ninguna fila equivocada, ningún error, las
// conexiones ociosas siguen atendidas al final, y la memoria y los hilos del agente no crecen
// tras el calentamiento. Ajustes del entorno: ZELVAR_CARGA_SEGUNDOS (3 por omisión),
// ZELVAR_CARGA_OCIOSAS (1000) y ZELVAR_CARGA_AGENTE (otro binario del agente, para comparar).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/variable_de_entorno.hpp"
#include "comun/descriptor.hpp"
#include "comun/entero.hpp"
#include "entorno_e2e.hpp"
#include "protocolo/protocolo.hpp"
#include "zelvar/zelvar.h"

namespace zelvar {
namespace {

using prueba::ProcesoHijo;

constexpr std::uint32_t ANCHO = 64;
constexpr std::uint64_t FILAS = 200'000;
constexpr std::uint64_t SEMILLA = 41;
constexpr std::size_t CLIENTES = 8;
constexpr std::size_t IDS_POR_LLAMADA = 32;
// Capacidad de la caché del agente: mucho menor que la tabla, para que casi todo pase por él.
constexpr std::uint64_t CAPACIDAD = 4096;
// Descriptores que esta prueba usa además de las conexiones ociosas (clientes, ficheros, hijos).
constexpr rlim_t DESCRIPTORES_EXTRA = 256;

std::uint64_t numero_de_entorno(const char* nombre, std::uint64_t defecto) {
    const char* v = std::getenv(nombre);
    if (v == nullptr || *v == '\0') return defecto;
    return std::strtoull(v, nullptr, 10);
}

// Lo que /proc/<pid>/status dice de la memoria y los hilos de un proceso.
struct Memoria {
    std::uint64_t rss_kb = 0;
    std::uint64_t datos_kb = 0;
    std::uint64_t hilos = 0;
};

Memoria memoria_de(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    Memoria m;
    std::string linea;
    while (std::getline(f, linea)) {
        std::istringstream campos(linea);
        std::string nombre;
        std::uint64_t valor = 0;
        campos >> nombre >> valor;
        if (nombre == "VmRSS:") m.rss_kb = valor;
        if (nombre == "VmData:") m.datos_kb = valor;
        if (nombre == "Threads:") m.hilos = valor;
    }
    return m;
}

std::string texto(const Memoria& m) {
    return formatear("VmRSS {} kB, VmData {} kB, {} hilos", m.rss_kb, m.datos_kb, m.hilos);
}

// Sube el límite blando de descriptores a `n` si el duro lo permite (el agente lo hereda).
bool asegurar_descriptores(rlim_t n) {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return false;
    if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur >= n) return true;
    if (l.rlim_max != RLIM_INFINITY && l.rlim_max < n) return false;
    l.rlim_cur = n;
    return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
}

Descriptor conectar(const std::string& ruta) {
    Descriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un dir{};
    dir.sun_family = AF_UNIX;
    std::memcpy(dir.sun_path, ruta.c_str(), std::min(ruta.size(), sizeof dir.sun_path - 1));
    if (!s.valido() || ::connect(s.get(), reinterpret_cast<const sockaddr*>(&dir), sizeof dir) != 0) return {};
    return s;
}

// Pregunta INFO por `fd` y devuelve si la contestación es la de la tabla `esperada`.
bool info_por(int fd, const InfoTabla& esperada) {
    const BytesCabecera peticion = codificar(peticion_info());
    if (::send(fd, peticion.data(), peticion.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(peticion.size())) return false;
    std::array<std::uint8_t, TAM_CABECERA + TAM_INFO_TABLA> r{};
    if (!recibir_entero(fd, r.data(), r.size(), Interrupcion::acabar).entero) return false;
    const CabeceraRespuesta c = decodificar_respuesta(r.data());
    return c.estado == 0 && decodificar_info(r.data() + TAM_CABECERA) == esperada;
}

// Lo que hizo un cliente de carga.
struct Trabajo {
    std::uint64_t llamadas = 0;
    std::uint64_t filas_del_agente = 0;
    std::uint64_t equivocadas = 0;
    std::uint64_t errores = 0;
    std::string primer_error;
};

// Pide lotes de ids al azar hasta que `parar`, comprobando cada fila contra la tabla.
void cliente_de_carga(const prueba::EntornoE2E& e, std::uint64_t semilla, const std::atomic<bool>& parar,
                      Trabajo& t) {
    char razon[512] = "";
    const std::unique_ptr<Cliente, decltype(&destruir_cliente)> c(
        crear_cliente(e.direccion().c_str(), razon, sizeof razon), &destruir_cliente);
    if (c == nullptr) {
        t.errores = 1;
        t.primer_error = razon;
        return;
    }
    std::mt19937_64 azar(semilla);
    std::vector<std::int64_t> ids(IDS_POR_LLAMADA);
    std::vector<std::uint8_t> destino(IDS_POR_LLAMADA * ANCHO);
    while (!parar.load()) {
        for (auto& id : ids) id = static_cast<std::int64_t>(azar() % FILAS);
        std::fill(destino.begin(), destino.end(), 0xEE);
        CuentasFilas cuentas{};
        char error[512] = "";
        const int r = traer_filas_con_cuentas(c.get(), ids.data(), ids.size(), 0, INT64_MAX, destino.data(),
                                              &cuentas, error, sizeof error);
        ++t.llamadas;
        if (r != 0 || cuentas.ceros_sin_respuesta != 0) {
            if (t.errores++ == 0) t.primer_error = formatear("devuelve {}: {}", r, error);
            continue;
        }
        t.filas_del_agente += cuentas.del_par;
        t.equivocadas += e.filas_equivocadas(ids.data(), ids.size(), destino.data());
    }
}

class CargaOciosas : public ::testing::Test {
protected:
    const prueba::VariableDeEntorno degradar{"ZELVAR_DEGRADAR", "0"};  // un fallo se ve, no se rellena
};

TEST_F(CargaOciosas, ConexionesOciosasYClientesPidiendo) {
    const std::uint64_t segundos = std::max<std::uint64_t>(1, numero_de_entorno("ZELVAR_CARGA_SEGUNDOS", 3));
    const std::uint64_t ociosas = numero_de_entorno("ZELVAR_CARGA_OCIOSAS", 1000);
    const char* otro = std::getenv("ZELVAR_CARGA_AGENTE");
    if (!asegurar_descriptores(static_cast<rlim_t>(ociosas) + DESCRIPTORES_EXTRA)) {
        GTEST_SKIP() << "el límite duro de descriptores no deja abrir " << ociosas << " conexiones";
    }
    prueba::EntornoE2E e(FILAS, ANCHO, SEMILLA);
    const std::uint16_t puerto = prueba::puerto_libre();
    const auto servidor = e.servidor(puerto);
    const std::string binario = otro != nullptr && *otro != '\0' ? otro : ZELVAR_AGENTE_BINARIO;
    const std::string socket = e.dir() + "/agente.sock";
    ProcesoHijo agente(binario,
                       {"--servidor", "127.0.0.1:" + std::to_string(puerto), "--socket", socket, "--filas",
                        std::to_string(CAPACIDAD)},
                       e.dir());
    ASSERT_TRUE(agente.esperar_linea("agente listo en " + socket, std::chrono::seconds(60))) << agente.salida();
    const Tabla t = leer_tabla(e.tabla());
    const InfoTabla tabla{t.filas, t.ancho, t.escala, 0, e.huella()};

    // Las conexiones ociosas: como un cliente que pregunta INFO al conectar y después calla.
    std::vector<Descriptor> quietas;
    quietas.reserve(ociosas);
    for (std::uint64_t i = 0; i < ociosas; ++i) {
        quietas.push_back(conectar(socket));
        ASSERT_TRUE(quietas.back().valido()) << "conexión ociosa " << i << ": " << std::strerror(errno);
        ASSERT_TRUE(info_por(quietas.back().get(), tabla)) << "conexión ociosa " << i;
    }
    const Memoria con_ociosas = memoria_de(agente.pid());

    std::atomic<bool> parar{false};
    std::vector<Trabajo> trabajos(CLIENTES);
    std::vector<std::thread> clientes;
    const auto inicio = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < CLIENTES; ++i) {
        clientes.emplace_back(cliente_de_carga, std::cref(e), 1000 + i, std::cref(parar), std::ref(trabajos[i]));
    }
    // Un tercio del tiempo para calentar; después, muestras cada cuarto de segundo.
    std::this_thread::sleep_for(std::chrono::milliseconds(segundos * 1000 / 3));
    const Memoria calentado = memoria_de(agente.pid());
    Memoria maxima = calentado;
    while (std::chrono::steady_clock::now() - inicio < std::chrono::seconds(segundos)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const Memoria m = memoria_de(agente.pid());
        maxima.rss_kb = std::max(maxima.rss_kb, m.rss_kb);
        maxima.datos_kb = std::max(maxima.datos_kb, m.datos_kb);
        maxima.hilos = std::max(maxima.hilos, m.hilos);
    }
    parar = true;
    for (auto& c : clientes) c.join();
    const double transcurrido =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();

    Trabajo total;
    for (const Trabajo& t : trabajos) {
        EXPECT_EQ(t.errores, 0u) << t.primer_error;
        EXPECT_GT(t.llamadas, 0u);
        total.llamadas += t.llamadas;
        total.filas_del_agente += t.filas_del_agente;
        total.equivocadas += t.equivocadas;
    }
    std::printf("carga: %llu ociosas, %zu clientes, %.1f s, %llu llamadas (%.0f/s), %llu filas del agente\n"
                "  con las ociosas: %s\n  calentado:       %s\n  máximo después:  %s\n",
                static_cast<unsigned long long>(ociosas), CLIENTES, transcurrido,
                static_cast<unsigned long long>(total.llamadas), static_cast<double>(total.llamadas) / transcurrido,
                static_cast<unsigned long long>(total.filas_del_agente), texto(con_ociosas).c_str(),
                texto(calentado).c_str(), texto(maxima).c_str());
    EXPECT_EQ(total.equivocadas, 0u);
    // Si todo saliera de la caché compartida, la carga no habría tocado al agente.
    EXPECT_GT(total.filas_del_agente, total.llamadas);
    // Plana tras el calentamiento, con márgenes amplios: el ruido del asignador cabe, un búfer o
    // un hilo retenido por petición no.
    EXPECT_LE(maxima.rss_kb, calentado.rss_kb + calentado.rss_kb / 4 + 16 * 1024);
    EXPECT_LE(maxima.hilos, calentado.hilos + 8);
    // Las ociosas no retienen un hilo cada una.
    EXPECT_LT(con_ociosas.hilos, 64u + ociosas / 100) << texto(con_ociosas);

    // Tras tanto tiempo calladas, siguen abiertas y se las atiende.
    std::uint64_t atendidas = 0;
    for (const Descriptor& d : quietas) atendidas += info_por(d.get(), tabla) ? 1 : 0;
    EXPECT_EQ(atendidas, ociosas);
}

}  // namespace
}  // namespace zelvar
