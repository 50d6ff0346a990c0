#include "cliente/obtener_filas.hpp"

#include <algorithm>
#include <cstring>

#include "cliente/adjunto_cache.hpp"
#include "cliente/conexion.hpp"
#include "cliente/degradado.hpp"
#include "cliente/pedir_al_par.hpp"
#include "cliente/perdidas.hpp"

namespace zelvar {
namespace {

// Busca en la caché las filas de `pedidas`: las encontradas quedan en `datos`, las demás en
// `faltan` (con su índice en `posiciones`). Suma los contadores de la cabecera una vez.
void buscar_en_cache(Cliente& c) ZELVAR_REQUIERE(c.mutex) {
    const auto& pedidas = c.grupo.pedidas;
    const std::size_t n = pedidas.size();
    c.faltan.clear();
    c.posiciones.clear();
    if (!c.cache.adjunta()) {
        c.acierto.assign(n, 0);
        c.faltan.assign(pedidas.begin(), pedidas.end());
        for (std::size_t l = 0; l < n; ++l) c.posiciones.push_back(l);
        return;
    }
    c.acierto.resize(n);
    const std::size_t aciertos = buscar_lote(c.cache, pedidas.data(), n, c.datos.data(), c.acierto.data());
    if (aciertos < n) {
        for (std::size_t l = 0; l < n; ++l) {
            if (!c.acierto[l]) {
                c.faltan.push_back(pedidas[l]);
                c.posiciones.push_back(l);
            }
        }
    }
    sumar_contadores(c.cache, aciertos, n - aciertos);
}

void copiar_respuesta(Cliente& c) ZELVAR_REQUIERE(c.mutex) {
    const std::size_t ancho = c.info.ancho;
    for (std::size_t k = 0; k < c.posiciones.size(); ++k) {
        std::memcpy(c.datos.data() + c.posiciones[k] * ancho, c.respuesta.data() + k * ancho, ancho);
    }
}

// Lo que se coloca en la posición i sin simulación de pérdidas: su fila, o nulo (ceros).
const std::uint8_t* fila_de_posicion(const Cliente& c, std::uint64_t i) ZELVAR_REQUIERE(c.mutex) {
    const std::uint32_t l = c.grupo.lugar[i];
    return l == NINGUNO ? nullptr : c.datos.data() + static_cast<std::size_t>(l) * c.info.ancho;
}

// Con la simulación de pérdidas: una posición perdida toma ceros o, con "anterior", lo de la
// primera posición i − 16k no perdida.
const std::uint8_t* fila_con_perdidas(const Cliente& c, const std::int64_t* ids, std::uint64_t i,
                                      const AjustesPerdidas& a) ZELVAR_REQUIERE(c.mutex) {
    if (!fila_perdida(ids[i], a)) return fila_de_posicion(c, i);
    if (!a.rellenar_con_anterior) return nullptr;
    for (std::uint64_t k = i; k >= 16;) {
        k -= 16;
        if (!fila_perdida(ids[k], a)) return fila_de_posicion(c, k);
    }
    return nullptr;
}

// Cuentas por posición de una petición que escribió todas sus posiciones: cada id en rango
// cuenta según de dónde salió su fila (caché, par, o ceros si el par no entregó).
CuentasFilas contar_posiciones(const Cliente& c, std::uint64_t cuantas, bool par_entrego) ZELVAR_REQUIERE(c.mutex) {
    CuentasFilas k{};
    for (std::uint64_t i = 0; i < cuantas; ++i) {
        const std::uint32_t l = c.grupo.lugar[i];
        if (l == NINGUNO) {
            ++k.ceros_fuera_de_tabla;
        } else if (c.acierto[l] != 0) {
            ++k.de_cache;
        } else if (par_entrego) {
            ++k.del_par;
        } else {
            ++k.ceros_sin_respuesta;
        }
    }
    return k;
}

// Cuentas de una petición fallida, con todo el destino a ceros: fuera de rango lo que lo está,
// sin respuesta el resto.
CuentasFilas cuentas_de_un_fallo(const std::int64_t* ids, std::uint64_t cuantas, std::int64_t desde,
                                 std::int64_t limite) {
    CuentasFilas k{};
    for (std::uint64_t i = 0; i < cuantas && ids != nullptr; ++i) {
        if (ids[i] < desde || ids[i] >= limite) ++k.ceros_fuera_de_tabla;
    }
    k.ceros_sin_respuesta = cuantas - k.ceros_fuera_de_tabla;
    return k;
}

void sumar(CuentasFilas& total, const CuentasFilas& k) {
    total.de_cache += k.de_cache;
    total.del_par += k.del_par;
    total.ceros_sin_respuesta += k.ceros_sin_respuesta;
    total.ceros_fuera_de_tabla += k.ceros_fuera_de_tabla;
}

void colocar_filas(const Cliente& c, const std::int64_t* ids, std::uint64_t cuantas, std::uint8_t* destino)
    ZELVAR_REQUIERE(c.mutex) {
    const std::size_t ancho = c.info.ancho;
    const AjustesPerdidas& a = ajustes_de_perdidas();
    for (std::uint64_t i = 0; i < cuantas; ++i) {
        const std::uint8_t* fila = a.activa() ? fila_con_perdidas(c, ids, i, a) : fila_de_posicion(c, i);
        std::uint8_t* hueco = destino + i * ancho;
        if (fila != nullptr) {
            std::memcpy(hueco, fila, ancho);
        } else {
            std::memset(hueco, 0, ancho);
        }
    }
}

// El cuerpo de obtener_filas, con el mutex ya tomado; deja en `k` las cuentas de la petición.
int obtener_bajo_cerrojo(Cliente& c, const std::int64_t* ids, std::uint64_t cuantas, std::int64_t desde,
                         std::int64_t limite, std::uint8_t* destino, std::string& error, CuentasFilas& k)
    ZELVAR_REQUIERE(c.mutex) {
    agrupar_ids(ids, cuantas, desde, limite, c.grupo);
    volver_a_la_primera(c);
    if (!c.sin_cache) revisar_cache(c);
    bool par_entrego = true;
    if (!c.grupo.pedidas.empty()) {
        c.datos.resize(c.grupo.pedidas.size() * static_cast<std::size_t>(c.info.ancho));
        buscar_en_cache(c);
        if (!c.faltan.empty()) {
            // Sin ningún acierto, las que faltan son todas las pedidas y en su orden: la respuesta va
            // directa a `datos`. Si el par falla a medias, la rama de fallo pone a cero esas filas.
            const bool ninguna_en_cache = c.faltan.size() == c.grupo.pedidas.size();
            std::uint8_t* filas = c.datos.data();
            if (!ninguna_en_cache) {
                c.respuesta.resize(c.faltan.size() * static_cast<std::size_t>(c.info.ancho));
                filas = c.respuesta.data();
            }
            par_entrego = pedir_al_par(c, c.faltan.data(), c.faltan.size(), filas);
            if (par_entrego) {
                if (!ninguna_en_cache) copiar_respuesta(c);
                fin_de_tramo(c);
            } else {
                error = c.ultimo_error;
                if (!rama_de_fallo(c, cuantas, destino)) {
                    k = cuentas_de_un_fallo(ids, cuantas, desde, limite);
                    return -1;
                }
            }
        }
    }
    colocar_filas(c, ids, cuantas, destino);
    k = contar_posiciones(c, cuantas, par_entrego);
    return 0;
}

}  // namespace

int obtener_filas(Cliente& c, const std::int64_t* ids, std::uint64_t cuantas, std::int64_t desde,
                  std::int64_t hasta, std::uint8_t* destino, std::string& error, CuentasFilas* cuentas) {
    const Cerrojo bloqueo(c.mutex);
    soltar_lo_heredado(c);
    const std::int64_t inicio = std::max<std::int64_t>(desde, 0);
    const std::int64_t limite = std::min(hasta, static_cast<std::int64_t>(c.info.filas));
    CuentasFilas k{};
    try {
        const int r = obtener_bajo_cerrojo(c, ids, cuantas, inicio, limite, destino, error, k);
        sumar(c.cuentas_totales, k);
        if (cuentas != nullptr) *cuentas = k;
        return r;
    } catch (...) {
        k = cuentas_de_un_fallo(ids, cuantas, inicio, limite);
        sumar(c.cuentas_totales, k);
        if (cuentas != nullptr) *cuentas = k;
        throw;
    }
}

CuentasFilas cuentas_de_por_vida(Cliente& c) {
    const Cerrojo bloqueo(c.mutex);
    soltar_lo_heredado(c);
    return c.cuentas_totales;
}

}  // namespace zelvar
