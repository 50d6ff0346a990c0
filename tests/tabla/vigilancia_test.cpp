#include "tabla/vigilancia.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>

#include "comun/descriptor.hpp"
#include "apoyo/directorio_temporal.hpp"
#include "tabla/apoyo_ficheros.hpp"
#include "tabla/escritor.hpp"
#include "tabla/fichero_tabla.hpp"
#include "tabla/tabla.hpp"

namespace zelvar {
namespace {

using prueba::copiar_encima;
using prueba::envejecer;

// Una tabla servida (semilla 1), otra de la misma forma (semilla 2) y una vigilancia con reloj
// propio sobre la primera.
class Vigilancia : public ::testing::Test {
protected:
    void SetUp() override {
        escribir_tabla(servida_, OpcionesTabla{200, 16, 64, 1, "ple"});
        escribir_tabla(otra_, OpcionesTabla{200, 16, 64, 2, "ple"});
        escribir_tabla(copia_, OpcionesTabla{200, 16, 64, 1, "ple"});
        envejecer(servida_);
        fd_ = abrir_fichero_tabla(servida_);
        tabla_ = leer_tabla_de(fd_.get(), servida_);
    }

    VigilanciaTabla vigilar(AnteCambio ante = AnteCambio::suspender) {
        return VigilanciaTabla(fd_.get(), servida_, tabla_.cabecera, huella_de(tabla_.cabecera),
                               *estado_de(fd_.get()), ante, [this] { return reloj_; });
    }

    DirectorioTemporal dir_;
    const std::string servida_ = dir_ / "servida";
    const std::string otra_ = dir_ / "otra";
    const std::string copia_ = dir_ / "copia";  // la misma tabla que la servida, byte a byte
    Descriptor fd_;
    Tabla tabla_;
    Instante reloj_ = segundos(100);
};

TEST_F(Vigilancia, OtraTablaCopiadaEncimaNoVuelveAServirseNunca) {
    VigilanciaTabla v = vigilar();
    const std::optional<Permiso> antes = v.permitir();
    ASSERT_TRUE(antes);
    EXPECT_TRUE(v.confirmar(*antes));

    copiar_encima(otra_, servida_);
    EXPECT_FALSE(v.confirmar(*antes));  // lo leído con el permiso viejo ya no vale
    EXPECT_FALSE(v.permitir());
    EXPECT_EQ(v.estado(), VigilanciaTabla::Estado::perdido);

    // Ni volviendo a poner la tabla de antes ni con el tiempo.
    copiar_encima(copia_, servida_);
    for (int i = 0; i < 3; ++i) {
        reloj_ += segundos(2);
        EXPECT_FALSE(v.permitir());
    }
    EXPECT_EQ(v.estado(), VigilanciaTabla::Estado::perdido);
}

TEST_F(Vigilancia, LaMismaCabeceraReleidaVuelveAServirseComoMuchoCadaSegundo) {
    VigilanciaTabla v = vigilar();
    const std::optional<Permiso> antes = v.permitir();
    ASSERT_TRUE(antes);

    // Truncado a medio copiar: la cabecera no se puede releer, así que sigue suspendido.
    { std::FILE* f = std::fopen(servida_.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    EXPECT_FALSE(v.permitir());
    EXPECT_EQ(v.estado(), VigilanciaTabla::Estado::suspendido);

    // Acaba la copia de la misma tabla: hasta que pase un segundo no se relee.
    copiar_encima(copia_, servida_);
    EXPECT_FALSE(v.permitir());
    reloj_ += segundos(1);
    const std::optional<Permiso> despues = v.permitir();
    ASSERT_TRUE(despues);
    EXPECT_NE(despues->turno, antes->turno);
    EXPECT_FALSE(v.confirmar(*antes));  // una lectura de antes del cambio no se confirma
    EXPECT_TRUE(v.confirmar(*despues));
    EXPECT_EQ(v.estado(), VigilanciaTabla::Estado::servible);
}

TEST_F(Vigilancia, SoloFechaNuevaSeReleeEnSeguida) {
    VigilanciaTabla v = vigilar();
    ASSERT_TRUE(v.permitir());
    ASSERT_EQ(::utimensat(AT_FDCWD, servida_.c_str(), nullptr, 0), 0);  // touch
    // La primera relectura tras notar el cambio no espera: la cabecera es la misma.
    EXPECT_TRUE(v.permitir());
    EXPECT_EQ(v.estado(), VigilanciaTabla::Estado::servible);
}

TEST_F(Vigilancia, OtroFicheroRenombradoASuSitioNoCambiaElAbierto) {
    VigilanciaTabla v = vigilar();
    ASSERT_TRUE(v.permitir());
    ASSERT_EQ(std::rename(otra_.c_str(), servida_.c_str()), 0);
    reloj_ += segundos(2);
    const std::optional<Permiso> p = v.permitir();
    ASSERT_TRUE(p);  // el fichero abierto sigue siendo la tabla anunciada
    EXPECT_TRUE(v.confirmar(*p));
}

TEST_F(Vigilancia, ConCopiaEnMemoriaSoloAvisa) {
    VigilanciaTabla v = vigilar(AnteCambio::avisar);
    copiar_encima(otra_, servida_);
    const std::optional<Permiso> p = v.permitir();
    ASSERT_TRUE(p);
    EXPECT_TRUE(v.confirmar(*p));
}

TEST(FicheroTabla, RechazaLoQueNoEsUnFicheroRegularSinBloquearse) {
    DirectorioTemporal dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sin escritor, abrir bloqueando se quedaría ahí para siempre: se espera con plazo y, si
    // vence, se abre el otro extremo para soltar al lector antes de fallar.
    auto lectura = std::async(std::launch::async, [&]() -> std::string {
        try {
            (void)leer_tabla(fifo);
            return "una FIFO no es una tabla";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    });
    if (lectura.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        const Descriptor escritor(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        ADD_FAILURE() << "leer_tabla se quedó esperando en la FIFO";
    }
    EXPECT_EQ(lectura.get(), "no se puede abrir " + fifo + ": no es un fichero regular (una FIFO)");
    try {
        (void)leer_tabla(dir.ruta());
        FAIL() << "un directorio no es una tabla";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "no se puede abrir " + dir.ruta() + ": es un directorio, no una tabla");
    }
    try {
        (void)leer_tabla("/dev/null");
        FAIL() << "un dispositivo no es una tabla";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "no se puede abrir /dev/null: no es un fichero regular (un dispositivo)");
    }
}

}  // namespace
}  // namespace zelvar
