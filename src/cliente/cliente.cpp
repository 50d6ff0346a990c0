/*
 * Builds a Cliente and reads its settings. Each setting comes from an environment variable and is
 * range-checked. The ';'-separated address list is split, and the first connection is left to
 * conectar_lista, which also leaves the failure reason in ultimo_error. After creation,
 * soltar_lo_heredado compares the process generation on each operation to drop state inherited
 * across fork(). presupuesto_ms picks the local or the remote wait budget from the kind of address
 * currently in `host`.
 */
#include "cliente/cliente.hpp"

#include <cstdlib>

#include "cliente/conexion.hpp"
#include "comun/decimal.hpp"
#include "comun/visible.hpp"

namespace zelvar {

namespace {
// Shared upper bound for every environment setting; a larger value is rejected with a warning, not
// clamped.
constexpr std::int32_t MAXIMO_AJUSTE = 600000;
}

std::int32_t entero_de_entorno(const char* nombre, std::int32_t defecto, std::int32_t minimo,
                               std::FILE* avisos) {
    const char* texto = std::getenv(nombre);
    if (texto == nullptr || texto[0] == '\0') return defecto;
    // Only a value within [minimo, MAXIMO_AJUSTE] is taken; for example ZELVAR_ESPERA_MS=0 with
    // minimo 1 falls through to the warning and the default 2000.
    if (const auto valor = leer_decimal_con_signo(texto, minimo, MAXIMO_AJUSTE)) return static_cast<std::int32_t>(*valor);
    (void)std::fprintf(avisos, "zelvar: %s=%s no es válido (de %d a %d); se usa %d\n", nombre, visible(texto).c_str(),
                       static_cast<int>(minimo), static_cast<int>(MAXIMO_AJUSTE), static_cast<int>(defecto));
    (void)std::fflush(avisos);
    return defecto;
}

std::unique_ptr<Cliente> nuevo_cliente() {
    auto c = std::make_unique<Cliente>();
    c->espera_ms = entero_de_entorno("ZELVAR_ESPERA_MS", 2000, 1);
    c->espera_local_ms = entero_de_entorno("ZELVAR_ESPERA_LOCAL_MS", 30000, 1);
    c->conexion_ms = entero_de_entorno("ZELVAR_CONEXION_MS", 300, 1);
    // The minimum is 0 here so that ZELVAR_DEGRADAR=0 can turn zero-filling off; any other
    // accepted value keeps it on.
    c->degradar = entero_de_entorno("ZELVAR_DEGRADAR", 1, 0) != 0;
    return c;
}

bool es_direccion_unix(std::string_view host) {
    // Requiring at least five characters makes the prefix comparison meaningful; a bare "unix:"
    // still counts, with an empty path.
    return host.size() > 4 && host.substr(0, 5) == "unix:";
}

std::int32_t presupuesto_ms(const Cliente& c) {
    return es_direccion_unix(c.host) ? c.espera_local_ms : c.espera_ms;
}

void soltar_lo_heredado(Cliente& c) noexcept {
    const std::uint64_t actual = generacion_del_proceso();
    // Normal path: same process as last time, nothing to release.
    if (c.generacion == actual) return;
    c.generacion = actual;
    c.fd.cerrar();
    c.proxima_reconexion = 0;
    c.por_tiempo = false;
    c.cuentas_totales = CuentasFilas{};
}

std::unique_ptr<Cliente> crear_cliente_interno(const char* texto, std::string& razon, OpcionesCliente opciones) {
    const std::string copia = texto ? texto : "";
    auto c = nuevo_cliente();
    c->mutex.sin_competencia();  // aún no lo ve nadie más: no hace falta tomarlo
    if (opciones.reloj) c->reloj = std::move(opciones.reloj);
    c->sin_cache = opciones.sin_cache;
    std::size_t inicio = 0;
    // `<=` lets the segment after the last ';' be handled; empty segments are skipped, so "a;;b;"
    // yields "a" and "b" (inicio 0→2→3→5→6).
    while (inicio <= copia.size()) {
        std::size_t fin = copia.find(';', inicio);
        if (fin == std::string::npos) fin = copia.size();
        if (fin > inicio) c->direcciones.push_back(copia.substr(inicio, fin - inicio));
        inicio = fin + 1;
    }
    if (c->direcciones.empty()) {
        razon = "dirección vacía";
        return nullptr;
    }
    // On failure conectar_lista has already joined every address's reason into ultimo_error.
    if (!conectar_lista(*c)) {
        razon = c->ultimo_error;
        return nullptr;
    }
    return c;
}

}  // namespace zelvar
