#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cliente/cache/cache_filas.hpp"
#include "apoyo/directorio_cache.hpp"
#include "cliente/cache/filas_de_prueba.hpp"
#include "cliente/cache/ranuras.hpp"
#include "cliente/cache/preparar_fichero.hpp"

namespace zelvar {
namespace {

using prueba::fila_de;
using prueba::ranura_de;

class CrearCache : public ::testing::Test {
protected:
    prueba::DirectorioCache dir;

    std::string ruta(std::uint64_t huella) const { return dir.ruta() + "/" + formatear_nombre(huella); }
    static std::string formatear_nombre(std::uint64_t huella) {
        char texto[40];
        std::snprintf(texto, sizeof(texto), "zelvar-%016llx", static_cast<unsigned long long>(huella));
        return texto;
    }
    static struct stat estado_de(const std::string& ruta) {
        struct stat e {};
        EXPECT_EQ(::stat(ruta.c_str(), &e), 0) << ruta;
        return e;
    }
    static void insertar(CacheFilas& c, std::uint32_t id, std::uint32_t version = 0) {
        insertar_fila(c, id, fila_de(id, c.ancho, version).data());
    }
    static bool contiene(const CacheFilas& c, std::uint32_t id, std::uint32_t version = 0) {
        std::vector<std::uint8_t> leida(c.ancho);
        return buscar_fila(c, id, leida.data()) && leida == fila_de(id, c.ancho, version);
    }
    static std::string mensaje_de(const std::function<void()>& accion) {
        try {
            accion();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(sin error)";
    }
};

TEST_F(CrearCache, FicheroNuevoConSuCabeceraYTodoLoDemasACero) {
    const CacheFilas c = crear_cache(0xABCD, 100, 9);
    const std::string p = ruta(0xABCD);
    const struct stat e = estado_de(p);
    EXPECT_EQ(e.st_size, 64 + 2 * 1472);
    EXPECT_EQ(e.st_mode & 07777, 0660u);
    EXPECT_EQ(estado_de(p + ".cerrojo").st_mode & 07777, 0660u);
    EXPECT_EQ(c.inodo, e.st_ino);

    EXPECT_TRUE(c.adjunta());
    EXPECT_EQ(c.longitud, 64u + 2 * 1472);
    EXPECT_EQ(static_cast<void*>(c.encabezado), c.mapa);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(c.conjuntos), static_cast<std::uint8_t*>(c.mapa) + 64);
    EXPECT_FALSE(c.reutilizada);
    EXPECT_EQ(c.num_conjuntos, 2u);
    EXPECT_EQ(c.huella, 0xABCDu);
    EXPECT_EQ(c.ancho, 100u);
    EXPECT_GE(c.cerrojo, 0);

    const CabeceraCache& h = *c.encabezado;
    EXPECT_EQ(std::memcmp(h.magia, "ZELVCHE1", 8), 0);
    EXPECT_EQ(h.huella, 0xABCDu);
    EXPECT_EQ(h.num_conjuntos, 2u);
    EXPECT_EQ(h.ancho, 100u);
    EXPECT_EQ(h.vias, 8u);
    EXPECT_EQ(h.aciertos + h.fallos + h.insertadas + h.reservado, 0u);
    EXPECT_TRUE(prueba::todo_a_cero(c, 64));
}

// Crear, readjuntar y reinicializar la capacidad por defecto (3 GB) no ha de escribir las páginas
// de los conjuntos: en tmpfs eso las reservaría todas y tardaría segundos.
TEST_F(CrearCache, CapacidadPorDefectoApenasComprometeMemoria) {
    constexpr std::uint64_t limite = 64 * 1024;
    const std::string p = ruta(1);
    CacheFilas c = crear_cache(1, 128, 16777216);
    insertar(c, 5);
    EXPECT_LE(prueba::bytes_respaldados(p), limite);
    const std::uint64_t inodo = c.inodo;
    soltar_cache(c);

    c = crear_cache(1, 128, 16777216);
    EXPECT_TRUE(c.reutilizada);
    EXPECT_TRUE(contiene(c, 5));
    EXPECT_LE(prueba::bytes_respaldados(p), limite);

    CacheFilas cliente;
    EXPECT_EQ(abrir_cache_existente(p, 1, cliente), Apertura::valida);
    EXPECT_LE(prueba::bytes_respaldados(p), limite);
    soltar_cache(cliente);

    c.encabezado->magia[0] = 'X';
    soltar_cache(c);
    c = crear_cache(1, 128, 16777216);
    EXPECT_FALSE(c.reutilizada);
    EXPECT_EQ(c.inodo, inodo);
    EXPECT_FALSE(contiene(c, 5));
    EXPECT_LE(prueba::bytes_respaldados(p), limite);
}

// Readjunte tras la muerte del agente a mitad de una escritura: la ranura queda con secuencia
// impar y la cabecera la nombra en `reservado` (índice global + 1), que es lo que deja el escritor.
// Si la marca no nombra una ranura posible, se recorren todas.
TEST_F(CrearCache, ReadjunteConservaFilasManecillasYContadoresYVaciaLaRanuraImpar) {
    struct Caso {
        const char* nombre;
        bool marca_posible;
    };
    std::uint64_t huella = 200;
    for (const Caso caso : {Caso{"marca de la ranura", true}, Caso{"marca imposible", false}}) {
        SCOPED_TRACE(caso.nombre);
        ++huella;
        CacheFilas c = crear_cache(huella, 64, 16);
        for (std::uint32_t id = 0; id < 40; ++id) insertar(c, id);
        EXPECT_EQ(c.encabezado->reservado, 0u);
        sumar_contadores(c, 5, 3);
        std::vector<std::uint32_t> presentes;
        for (std::uint32_t id = 0; id < 40; ++id) {
            if (contiene(c, id)) presentes.push_back(id);
        }
        ASSERT_EQ(presentes.size(), 16u);
        const std::uint32_t manecillas[2] = {c.conjuntos[0].manecilla, c.conjuntos[1].manecilla};
        const ContadoresCache antes = leer_contadores(c);
        // Cortadas: la primera fila presente y, con una marca imposible, también la última.
        std::vector<std::uint32_t> cortadas = {presentes.front()};
        if (!caso.marca_posible) cortadas.push_back(presentes.back());
        std::vector<std::pair<std::uint64_t, std::uint32_t>> impares;  // índice global, secuencia
        for (std::uint32_t id : cortadas) {
            Ranura* r = ranura_de(c, id);
            ASSERT_NE(r, nullptr);
            const std::uint64_t k = conjunto_de(id, 2);
            impares.emplace_back(k * 8 + static_cast<std::uint64_t>(r - c.conjuntos[k].ranuras), r->secuencia);
            r->secuencia += 1;
        }
        c.encabezado->reservado = caso.marca_posible ? impares[0].first + 1 : 2 * 8 + 1;
        const std::uint64_t inodo = c.inodo;
        soltar_cache(c);

        c = crear_cache(huella, 64, 13);  // 13 filas redondean a los mismos 2 conjuntos
        EXPECT_TRUE(c.reutilizada);
        EXPECT_EQ(c.inodo, inodo);
        EXPECT_EQ(c.encabezado->reservado, 0u);
        EXPECT_EQ(c.conjuntos[0].manecilla, manecillas[0]);
        EXPECT_EQ(c.conjuntos[1].manecilla, manecillas[1]);
        const ContadoresCache despues = leer_contadores(c);
        EXPECT_EQ(despues.aciertos, antes.aciertos);
        EXPECT_EQ(despues.fallos, antes.fallos);
        EXPECT_EQ(despues.insertadas, antes.insertadas);
        for (std::uint32_t id : presentes) {
            const bool cortada = std::find(cortadas.begin(), cortadas.end(), id) != cortadas.end();
            EXPECT_EQ(contiene(c, id), !cortada) << id;
        }
        // Las ranuras cortadas quedan vacías y estables.
        for (const auto& [i, q] : impares) {
            const Ranura& r = c.conjuntos[i / 8].ranuras[i % 8];
            EXPECT_EQ(r.secuencia, q + 2) << i;
            EXPECT_EQ(r.clave, 0u) << i;
        }
    }
}

TEST_F(CrearCache, OtraCantidadDeConjuntosCreaUnFicheroNuevo) {
    const std::string p = ruta(3);
    CacheFilas c = crear_cache(3, 64, 8);
    insertar(c, 1);
    CacheFilas cliente;  // un cliente que sigue en el fichero viejo
    ASSERT_EQ(abrir_cache_existente(p, 3, cliente), Apertura::valida);
    soltar_cache(c);

    c = crear_cache(3, 64, 9);
    EXPECT_FALSE(c.reutilizada);
    EXPECT_EQ(c.num_conjuntos, 2u);
    EXPECT_EQ(estado_de(p).st_size, 64 + 2 * 1472);
    EXPECT_NE(c.inodo, cliente.inodo);
    EXPECT_EQ(inodo_de(p), c.inodo);
    EXPECT_FALSE(contiene(c, 1));
    EXPECT_TRUE(contiene(cliente, 1));
}

TEST_F(CrearCache, CabeceraAjenaDelMismoTamanoSeReinicializaEnSuSitio) {
    struct Caso {
        const char* nombre;
        std::function<void(CabeceraCache&)> estropear;
    };
    const Caso casos[] = {
        {"sin magia", [](CabeceraCache& h) { std::memset(h.magia, 0, 8); }},
        {"magia de otra versión", [](CabeceraCache& h) { h.magia[7] = '2'; }},
        {"otra huella", [](CabeceraCache& h) { h.huella ^= 1; }},
        {"otro ancho", [](CabeceraCache& h) { h.ancho = 65; }},
        {"otros conjuntos", [](CabeceraCache& h) { h.num_conjuntos = 4; }},
        // Un fichero con otras vías lo rechazarían todos los clientes: se reinicializa también.
        {"otras vías", [](CabeceraCache& h) { h.vias = 7; }},
    };
    std::uint64_t huella = 100;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ++huella;
        CacheFilas c = crear_cache(huella, 64, 16);
        for (std::uint32_t id = 0; id < 20; ++id) insertar(c, id);
        sumar_contadores(c, 4, 4);
        const std::uint64_t inodo = c.inodo;
        caso.estropear(*c.encabezado);
        soltar_cache(c);

        c = crear_cache(huella, 64, 16);
        EXPECT_FALSE(c.reutilizada);
        EXPECT_EQ(c.inodo, inodo);
        EXPECT_EQ(inodo_de(ruta(huella)), inodo);
        const CabeceraCache& h = *c.encabezado;
        EXPECT_EQ(std::memcmp(h.magia, "ZELVCHE1", 8), 0);
        EXPECT_EQ(h.huella, huella);
        EXPECT_EQ(h.num_conjuntos, 2u);
        EXPECT_EQ(h.ancho, 64u);
        EXPECT_EQ(h.vias, 8u);
        EXPECT_EQ(h.aciertos + h.fallos + h.insertadas + h.reservado, 0u);
        EXPECT_TRUE(prueba::todo_a_cero(c, 64));
    }
}

// El vaciado ranura a ranura, para sistemas de ficheros que no dejan perforar.
TEST_F(CrearCache, VaciadoRanuraARanuraDejaLosConjuntosACero) {
    CacheFilas c = crear_cache(4, 100, 16);
    for (std::uint32_t id = 0; id < 20; ++id) insertar(c, id);
    c.conjuntos[1].reservado[3] = 9;
    c.conjuntos[0].ranuras[2].reservado[0] = 9;
    interno::vaciar_ranuras(c.conjuntos, c.num_conjuntos);
    EXPECT_TRUE(prueba::todo_a_cero(c, 64));
}

TEST_F(CrearCache, SegundoAgenteEnElMismoProcesoNoTocaNada) {
    const std::string p = ruta(5);
    CacheFilas c = crear_cache(5, 64, 16);
    insertar(c, 3);
    const std::string esperado = "otro agente usa ya la caché de esta tabla en esta máquina (" + p + ")";
    // También con otra capacidad, que si no fuera por el cerrojo haría borrar el fichero.
    for (std::uint64_t capacidad : {std::uint64_t{16}, std::uint64_t{1000}}) {
        EXPECT_EQ(mensaje_de([&] { (void)crear_cache(5, 64, capacidad); }), esperado);
    }
    EXPECT_EQ(inodo_de(p), c.inodo);
    EXPECT_EQ(estado_de(p).st_size, 64 + 2 * 1472);
    EXPECT_TRUE(contiene(c, 3));
}

TEST_F(CrearCache, SoltarYMoverLiberanMapeoYCerrojo) {
    CacheFilas c = crear_cache(6, 64, 8);
    soltar_cache(c);
    EXPECT_FALSE(c.adjunta());
    EXPECT_EQ(c.mapa, nullptr);
    EXPECT_EQ(c.encabezado, nullptr);
    EXPECT_EQ(c.conjuntos, nullptr);
    EXPECT_EQ(c.longitud + c.num_conjuntos + c.huella + c.ancho + c.inodo, 0u);
    EXPECT_FALSE(c.reutilizada);
    EXPECT_EQ(c.cerrojo, -1);

    c = crear_cache(6, 64, 8);  // el cerrojo quedó libre
    CacheFilas otra = std::move(c);
    EXPECT_FALSE(c.adjunta());
    EXPECT_EQ(c.cerrojo, -1);
    EXPECT_TRUE(otra.adjunta());
    EXPECT_TRUE(otra.reutilizada);
    otra = CacheFilas{};
    EXPECT_EQ(otra.cerrojo, -1);
    { const CacheFilas en_ambito = crear_cache(6, 64, 8); }
    EXPECT_TRUE(crear_cache(6, 64, 8).adjunta());
}

TEST_F(CrearCache, FicherosQueNoSePuedenCrear) {
    const std::string p = ruta(7);
    ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);  // la ruta del fichero es un directorio
    const std::string rechazo = "se rechaza " + p + ": no es un fichero regular (dueño: ";
    EXPECT_EQ(mensaje_de([] { (void)crear_cache(7, 64, 8); }).rfind(rechazo, 0), 0u);
    // El cerrojo se soltó al fallar: el segundo intento falla igual, no por el cerrojo.
    EXPECT_EQ(mensaje_de([] { (void)crear_cache(7, 64, 8); }).rfind(rechazo, 0), 0u);

    const std::string falta = dir.ruta() + "/no-existe";
    const prueba::VariableDeEntorno sin_dir{"ZELVAR_DIR_CACHE", falta};
    EXPECT_EQ(mensaje_de([] { (void)crear_cache(7, 64, 8); }),
              "no se puede crear " + falta + "/zelvar-0000000000000007.cerrojo");
}

// Una caché que no cabe entera en su sistema de ficheros no arranca: dispersa, funcionaría hasta
// llenarlo y entonces la siguiente página nueva mataría con SIGBUS al agente o al cliente que la
// tocara. 2^36 filas son unos 12,6 TB, más que cualquier /dev/shm.
TEST_F(CrearCache, CacheQueNoCabeEnSuSistemaDeFicherosNoArranca) {
    const std::string p = ruta(8);
    const std::string mensaje = mensaje_de([] { (void)crear_cache(8, 64, CAPACIDAD_MAXIMA_CACHE); });
    EXPECT_EQ(mensaje.rfind("no cabe la caché " + p + ": el fichero mide " +
                                std::to_string(tam_fichero_cache(conjuntos_para(CAPACIDAD_MAXIMA_CACHE))) + " B",
                            0),
              0u)
        << mensaje;
    EXPECT_NE(mensaje.find("pide menos filas (--filas)"), std::string::npos) << mensaje;
    EXPECT_LE(prueba::bytes_respaldados(p), 64u * 1024);  // no se reservó nada
    // El cerrojo se soltó, y con una capacidad que cabe el mismo fichero se rehace a su tamaño.
    const CacheFilas c = crear_cache(8, 64, 64);
    EXPECT_FALSE(c.reutilizada);
    EXPECT_EQ(estado_de(p).st_size, static_cast<off_t>(tam_fichero_cache(conjuntos_para(64))));
}

}  // namespace
}  // namespace zelvar
