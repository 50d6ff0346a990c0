// El texto de exposición de Prometheus: escapado, números, histogramas acumulados.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "comun/reloj.hpp"
#include "metricas/metricas_cache.hpp"
#include "metricas/texto_prometheus.hpp"

namespace zelvar {
namespace {

// Label values escape backslash, double quote and newline. Help text escapes only backslash and
// newline, so a quote passes through unchanged. For example, the input backslash, quote, newline
// becomes \\\"\n in a label but \\"\n in help.
TEST(TextoPrometheus, EscapaValoresDeEtiquetaYAyuda) {
    struct Caso {
        std::string entrada, etiqueta, ayuda;
    };
    const Caso casos[] = {
        {"simple", "simple", "simple"},
        {"a\"b", "a\\\"b", "a\"b"},
        {"c:\\tmp", "c:\\\\tmp", "c:\\\\tmp"},
        {"dos\nlíneas", "dos\\nlíneas", "dos\\nlíneas"},
        {"\\\"\n", "\\\\\\\"\\n", "\\\\\"\\n"},
        {"", "", ""},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(escapar_valor_etiqueta(c.entrada), c.etiqueta) << c.entrada;
        EXPECT_EQ(escapar_ayuda(c.entrada), c.ayuda) << c.entrada;
    }
}

// Non-finite values use the exposition spellings NaN, +Inf and -Inf. Finite values get the
// shortest text that parses back to the same double, so 0.1 + 0.2 is checked by round trip rather
// than by an exact string.
TEST(TextoPrometheus, NumerosEspeciales) {
    EXPECT_EQ(texto_de_valor(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(texto_de_valor(std::numeric_limits<double>::infinity()), "+Inf");
    EXPECT_EQ(texto_de_valor(-std::numeric_limits<double>::infinity()), "-Inf");
    EXPECT_EQ(texto_de_valor(0.25), "0.25");
    EXPECT_EQ(texto_de_valor(5e-05), "5e-05");
    EXPECT_EQ(std::stod(texto_de_valor(0.1 + 0.2)), 0.1 + 0.2);  // el más corto que reproduce el valor
}

// familia writes HELP before TYPE. Labels keep the order given rather than being sorted. The
// largest uint64 and a negative int64 print exactly, and an empty label list produces no braces.
TEST(TextoPrometheus, FamiliaYMuestrasConEtiquetasEscapadas) {
    TextoPrometheus t;
    t.familia("zelvar_x_total", "counter", "Ayuda con \\ y\nsalto.");
    t.muestra("zelvar_x_total", {{"origen", "ca\"che"}, {"b", "2"}}, std::uint64_t{18446744073709551615u});
    t.muestra("zelvar_x_total", {}, std::int64_t{-3});
    EXPECT_EQ(t.texto(),
              "# HELP zelvar_x_total Ayuda con \\\\ y\\nsalto.\n"
              "# TYPE zelvar_x_total counter\n"
              "zelvar_x_total{origen=\"ca\\\"che\",b=\"2\"} 18446744073709551615\n"
              "zelvar_x_total -3\n");
}

// Durations are in nanoseconds and bucket limits are inclusive: 50 000 ns goes to bucket 0 and 50
// 001 ns to bucket 1. Negative values fall into bucket 0. Anything past 10 s, up to the int64
// maximum, lands in bucket 17.
TEST(Histograma, CuboDeCadaDuracionConLimitesIncluidos) {
    struct Caso {
        std::int64_t nanos;
        std::size_t cubo;
    };
    const Caso casos[] = {
        {-5, 0}, {0, 0}, {50'000, 0}, {50'001, 1}, {100'000, 1}, {1'000'000'000, 13},
        {10'000'000'000, 16}, {10'000'000'001, 17}, {std::numeric_limits<std::int64_t>::max(), 17},
    };
    for (const Caso& c : casos) {
        Histograma h;
        h.observar(c.nanos);
        // A fresh histogram per case means exactly one bucket holds 1 and every other bucket must
        // read 0.
        for (std::size_t i = 0; i < Histograma::CUBOS; ++i) {
            EXPECT_EQ(h.cubo(i), i == c.cubo ? 1u : 0u) << c.nanos << " cubo " << i;
        }
    }
}

// Bucket lines are cumulative. With two 3 ms, one 2 s and one 60 s observation, le="0.005" reads
// 2, le="2.5" reads 3 and +Inf reads 4, which equals _count. _sum is 0.003 + 0.003 + 2 + 60 =
// 62.006 seconds.
TEST(Histograma, TextoConCubosAcumuladosInfSumaYCuenta) {
    Histograma h;
    h.observar(ms(3));           // cubo 0.005
    h.observar(ms(3));           // cubo 0.005
    h.observar(segundos(2));     // cubo 2.5
    h.observar(segundos(60));    // solo +Inf
    TextoPrometheus t;
    t.histograma("zelvar_d_seconds", {{"origen", "disco"}}, h);
    const std::string& s = t.texto();
    // Returns the text after the bucket line's prefix for one le value, or "falta" when that line
    // is absent, so a missing bucket fails as a plain mismatch.
    const auto linea = [&](const std::string& le) {
        const std::string clave = "zelvar_d_seconds_bucket{origen=\"disco\",le=\"" + le + "\"} ";
        const std::size_t i = s.find(clave);
        if (i == std::string::npos) return std::string("falta");
        return s.substr(i + clave.size(), s.find('\n', i) - i - clave.size());
    };
    EXPECT_EQ(linea("0.0025"), "0");
    EXPECT_EQ(linea("0.005"), "2");
    EXPECT_EQ(linea("1"), "2");
    EXPECT_EQ(linea("2.5"), "3");
    EXPECT_EQ(linea("10"), "3");
    EXPECT_EQ(linea("+Inf"), "4");
    EXPECT_NE(s.find("zelvar_d_seconds_sum{origen=\"disco\"} 62.006\n"), std::string::npos) << s;
    EXPECT_NE(s.find("zelvar_d_seconds_count{origen=\"disco\"} 4\n"), std::string::npos) << s;
    // Un cubo por límite más +Inf, y luego _sum y _count.
    std::size_t lineas = 0;
    for (const char c : s) lineas += c == '\n';
    EXPECT_EQ(lineas, Histograma::CUBOS + 2);
}

// The fingerprint label is printed as 16 zero-padded lowercase hex digits. Capacity in rows is
// derived as sets times ways: 512 × 8 = 4096.
TEST(MetricasCache, CapacidadEsConjuntosPorVias) {
    TextoPrometheus t;
    escribir_cache(t, ValoresCache{0xabc, 7, 3, 5, 512, 8});
    const std::string& s = t.texto();
    EXPECT_NE(s.find("zelvar_cache_aciertos_total{huella=\"0000000000000abc\"} 7\n"), std::string::npos) << s;
    EXPECT_NE(s.find("zelvar_cache_fallos_total{huella=\"0000000000000abc\"} 3\n"), std::string::npos) << s;
    EXPECT_NE(s.find("zelvar_cache_insertadas_total{huella=\"0000000000000abc\"} 5\n"), std::string::npos) << s;
    EXPECT_NE(s.find("zelvar_cache_capacidad_filas{huella=\"0000000000000abc\"} 4096\n"), std::string::npos) << s;
    EXPECT_NE(s.find("zelvar_cache_conjuntos{huella=\"0000000000000abc\"} 512\n"), std::string::npos) << s;
}

}  // namespace
}  // namespace zelvar
