#!/usr/bin/env python3
"""Informe de la comparación: lee las líneas de zelvar-comparar y escribe una tabla de medianas y
razones (en la salida, en RESULTADOS.md) y un gráfico PNG de las razones frente a los objetivos.

Cada cifra es la mediana de las rondas. Cada razón sale ronda a ronda (el cociente entre zelvar
y el sistema comparado en esa misma ronda: se midieron uno detrás de otro) y se da con su mediana
y su banda del 10 al 90 % sobre las rondas; un objetivo se cumple solo si toda la banda lo cumple.
La latencia es la de cada petición (un lote), con los cuantiles de cada ronda.
"""
import argparse
import os
import platform
import statistics
import subprocess
import sys
import time
from collections import defaultdict

ORDEN_CARGAS = ["aciertos", "fallos", "mixto", "disco frío", "disco caliente", "métricas aciertos", "métricas fallos"]

# Por carga: (sistema comparado, nombre corto, objetivo mínimo de zelvar / comparado o None).
COMPARACIONES = {
    "aciertos": [("Redis MGET", "Redis", 10.0), ("arreglo", "arreglo", 0.3),
                 ("fichero proyectado", "proyectado", None), ("memcached mget", "memcached", None)],
    "fallos": [("Redis MGET TCP", "Redis TCP", 3.0), ("bucle local", "bucle local", None)],
    "mixto": [("Redis MGET", "Redis", None)],
    "disco frío": [("pread", "pread", 0.8)],
    "disco caliente": [("pread", "pread", 0.8)],
    "métricas aciertos": [("sin métricas", "sin métricas", 0.97)],
    "métricas fallos": [("sin métricas", "sin métricas", 0.97)],
}

# El sistema que va en el numerador de las razones de cada carga (si no está, "zelvar").
NUMERADOR = {"métricas aciertos": "con métricas", "métricas fallos": "con métricas"}

# Objetivos de latencia (razones de cuantiles por ronda, todas de como mucho `maximo`):
# carga -> (texto, cuantil de zelvar, sistema del denominador, cuantil del denominador, maximo, estricto).
OBJETIVOS_LATENCIA = {
    "aciertos": ("p99/p50", "p99", "zelvar", "p50", 2.0, False),
    "fallos": ("p99 / p99 Redis TCP", "p99", "Redis MGET TCP", "p99", 1.0, True),
}
CUANTILES = ("p50", "p99", "p99.9")


def leer(ruta):
    """Devuelve (rondas, datos, latencias): {(carga, ancho, distr, procesos): {sistema: [valores]}},
    {(carga, ancho): {dato: valor}} y {(carga, ancho, distr, procesos): {sistema: [{cuantil: ns,
    "peticiones": n}]}} (una entrada por ronda)."""
    rondas = defaultdict(dict)
    datos = defaultdict(dict)
    latencias = defaultdict(dict)
    with open(ruta, encoding="utf-8") as f:
        for linea in f:
            partes = linea.rstrip("\n").split("\t")
            if len(partes) != 7:
                continue
            tipo, carga, que, ancho, distr, procesos, valores = partes
            if tipo == "R":
                rondas[(carga, int(ancho), distr, int(procesos))][que] = [float(v) for v in valores.split(",")]
            elif tipo == "I":
                datos[(carga, int(ancho))][que] = float(valores)
            elif tipo == "L":
                por_ronda = []
                for v in valores.split(","):
                    p50, p99, p999, n = (int(c) for c in v.split(":"))
                    por_ronda.append({"p50": p50, "p99": p99, "p99.9": p999, "peticiones": n})
                latencias[(carga, int(ancho), distr, int(procesos))][que] = por_ronda
    return rondas, datos, latencias


def miles(n):
    """Un entero con puntos de millares, a la española."""
    return f"{n:,}".replace(",", ".")


def percentil(valores, q):
    """El percentil q (de 0 a 1) con interpolación lineal entre los valores ordenados."""
    v = sorted(valores)
    if not v:
        return float("nan")
    pos = q * (len(v) - 1)
    i = int(pos)
    return v[i] if i + 1 >= len(v) else v[i] + (v[i + 1] - v[i]) * (pos - i)


class Razon:
    """Una razón medida ronda a ronda: su mediana y su banda del 10 al 90 % sobre las rondas."""

    def __init__(self, cocientes):
        self.cocientes = list(cocientes)
        self.mediana = statistics.median(self.cocientes) if self.cocientes else float("nan")
        self.p10 = percentil(self.cocientes, 0.1)
        self.p90 = percentil(self.cocientes, 0.9)

    def al_menos(self, minimo):
        """Toda la banda en o por encima de `minimo`."""
        return bool(self.cocientes) and self.p10 >= minimo

    def como_mucho(self, maximo, estricto=False):
        """Toda la banda por debajo de `maximo` (o en él si no es estricto)."""
        return bool(self.cocientes) and (self.p90 < maximo if estricto else self.p90 <= maximo)


def razon(a, b):
    """Los cocientes ronda a ronda de a entre b."""
    return Razon(x / y for x, y in zip(a, b) if y > 0)


def m(v):
    """Filas por segundo en millones, con tres cifras."""
    v /= 1e6
    return f"{v:.3g}"


def x(r):
    """Una razón con su banda: ×mediana [p10–p90]."""
    return f"×{r.mediana:.3g} [{r.p10:.3g}–{r.p90:.3g}]"


def cumple(valor, minimo):
    return "sí" if valor >= minimo else "NO"


def si_no(bien):
    return "sí" if bien else "NO"


def cuantil_por_ronda(latencias, clave, sistema, cuantil):
    return [r[cuantil] for r in latencias.get(clave, {}).get(sistema, [])]


def objetivo_latencia(latencias, clave):
    """El texto del objetivo de latencia de la fila `clave`, o None si no tiene."""
    if clave[0] not in OBJETIVOS_LATENCIA:
        return None
    texto, cuantil, otro, cuantil_otro, maximo, estricto = OBJETIVOS_LATENCIA[clave[0]]
    z = cuantil_por_ronda(latencias, clave, "zelvar", cuantil)
    o = cuantil_por_ronda(latencias, clave, otro, cuantil_otro)
    if not z or not o:
        return None
    r = razon(z, o)
    signo = "<" if estricto else "≤"
    return f"{texto} {x(r)} {signo} {maximo:g}: {si_no(r.como_mucho(maximo, estricto))}"


def filas_de_tabla(rondas, latencias):
    """Las filas de la tabla: (clave, columnas) en orden, y las razones para el gráfico."""
    filas = []
    razones = defaultdict(list)  # (carga, comparado) -> [(etiqueta, razón, objetivo)]
    claves = sorted(rondas, key=lambda k: (ORDEN_CARGAS.index(k[0]) if k[0] in ORDEN_CARGAS else 99, k[1], k[2], k[3]))
    for clave in claves:
        carga, ancho, distr, procesos = clave
        if carga not in COMPARACIONES:
            continue
        sistemas = rondas[clave]
        numerador = NUMERADOR.get(carga, "zelvar")
        if numerador not in sistemas:
            continue
        z = sistemas[numerador]
        comparados, textos_razon, objetivos = [], [], []
        for nombre, corto, minimo in COMPARACIONES[carga]:
            if nombre not in sistemas:
                continue
            r = razon(z, sistemas[nombre])
            comparados.append(f"{corto} {m(statistics.median(sistemas[nombre]))}")
            textos_razon.append(f"{x(r)} {corto}")
            if minimo is not None:
                objetivos.append(f"≥{minimo:g}× {corto}: {si_no(r.al_menos(minimo))}")
            razones[(carga, corto)].append((f"{ancho} B {distr[:4]} {procesos}p", r, minimo))
        latencia = objetivo_latencia(latencias, clave)
        if latencia:
            objetivos.append(latencia)
        if "tasa de aciertos (%)" in sistemas:
            objetivos.append(f"aciertos {statistics.median(sistemas['tasa de aciertos (%)']):.1f} %")
        filas.append([carga, str(ancho), distr, str(procesos), m(statistics.median(z)),
                      " · ".join(comparados), " · ".join(textos_razon), "; ".join(objetivos) or "—"])
    return filas, razones


def filas_de_arranque(rondas):
    filas, puntos = [], []
    for clave in sorted(k for k in rondas if k[0] == "arranque"):
        _, ancho, modo, _ = clave
        s = rondas[clave]
        segundos = statistics.median(s["segundos"])
        mb = statistics.median(s["MB en el fichero"])
        shmem = statistics.median(s["MB de Shmem"])
        objetivo = f"<1 s: {cumple(1.0, segundos)}"
        if modo == "nueva":
            objetivo += f"; pocos MB: {cumple(64, mb)}"
        filas.append(["arranque", str(ancho), modo, "1", f"{segundos:.3f} s",
                      f"fichero {mb:.1f} MB · Shmem {shmem:+.1f} MB", "—", objetivo])
        puntos.append((f"{ancho} B {modo}", segundos))
    return filas, puntos


CABECERA = ["Carga", "Ancho", "Distribución", "Procesos", "zelvar (M filas/s)",
            "Comparados (M filas/s)", "zelvar / comparado [banda 10–90 %]", "Objetivo"]


def tabla_markdown(filas):
    lineas = ["| " + " | ".join(CABECERA) + " |", "|" + "|".join("---" for _ in CABECERA) + "|"]
    lineas += ["| " + " | ".join(f) + " |" for f in filas]
    return "\n".join(lineas)


def tabla_texto(filas):
    anchos = [max(len(str(f[i])) for f in filas + [CABECERA]) for i in range(len(CABECERA))]
    def linea(f):
        return "  ".join(str(c).ljust(a) for c, a in zip(f, anchos)).rstrip()
    return "\n".join([linea(CABECERA), linea(["-" * a for a in anchos])] + [linea(f) for f in filas])


def panel_latencias(eje, latencias, cargas, titulo):
    """Por cada fila de las `cargas` y cada sistema, una raya del p50 al p99,9 (medianas de las
    rondas) con una marca en el p99; escala logarítmica, en µs."""
    claves = sorted((k for k in latencias if k[0] in cargas),
                    key=lambda k: (ORDEN_CARGAS.index(k[0]) if k[0] in ORDEN_CARGAS else 99, k[1], k[2], k[3]))
    sistemas = []
    for k in claves:
        sistemas += [s for s in latencias[k] if s not in sistemas]
    if not claves:
        eje.set_visible(False)
        return
    paso = 0.8 / max(len(sistemas), 1)
    for j, sistema in enumerate(sistemas):
        xs, bajos, medios, altos = [], [], [], []
        for i, k in enumerate(claves):
            if sistema not in latencias[k]:
                continue
            por_ronda = latencias[k][sistema]
            xs.append(i - 0.4 + paso * (j + 0.5))
            bajos.append(statistics.median(r["p50"] for r in por_ronda) / 1e3)
            medios.append(statistics.median(r["p99"] for r in por_ronda) / 1e3)
            altos.append(statistics.median(r["p99.9"] for r in por_ronda) / 1e3)
        color = f"C{j}"
        eje.vlines(xs, bajos, altos, color=color, linewidth=3, label=sistema)
        eje.plot(xs, medios, "_", color="k", markersize=8)
    eje.set_yscale("log")
    eje.set_xticks(range(len(claves)))
    etiqueta = (lambda k: f"{k[0].split()[-1]} {k[1]} B {k[3]}p") if len(cargas) > 1 else (lambda k: f"{k[1]} B {k[2][:4]} {k[3]}p")
    eje.set_xticklabels([etiqueta(k) for k in claves], rotation=60, ha="right", fontsize=8)
    eje.set_title(titulo, fontsize=11)
    eje.set_ylabel("µs por petición (p50–p99,9; marca: p99)")
    eje.legend(fontsize=7)


def grafico(razones, arranques, latencias, ruta):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    paneles = [("aciertos", "Redis", "Aciertos: zelvar / Redis MGET"),
               ("aciertos", "arreglo", "Aciertos: zelvar / arreglo en memoria"),
               ("fallos", "Redis TCP", "Fallos: zelvar (agente + servidor) / Redis TCP"),
               ("disco", "pread", "Disco (frío y caliente): zelvar / bucle de pread"),
               ("mixto", "Redis", "Mixto (Zipf, caché del 10 %): zelvar / Redis"),
               ("métricas", "sin métricas", "Con --metricas raspado cada segundo / sin ellas")]
    fig, ejes = plt.subplots(4, 3, figsize=(18, 21))
    for eje, (carga, corto, titulo) in zip(ejes.flat, paneles):
        if carga in ("disco", "métricas"):
            prefijos = {"disco": [("frío ", "disco frío"), ("caliente ", "disco caliente")],
                        "métricas": [("aciertos ", "métricas aciertos"), ("fallos ", "métricas fallos")]}[carga]
            puntos = [(prefijo + p[0], p[1], p[2]) for prefijo, c in prefijos for p in razones.get((c, corto), [])]
        else:
            puntos = razones.get((carga, corto), [])
        if not puntos:
            eje.set_visible(False)
            continue
        etiquetas = [p[0] for p in puntos]
        valores = [p[1].mediana for p in puntos]
        minimo = puntos[0][2]
        colores = ["#2a7" if minimo is None or p[1].al_menos(minimo) else "#d44" for p in puntos]
        banda = [[p[1].mediana - p[1].p10 for p in puntos], [p[1].p90 - p[1].mediana for p in puntos]]
        eje.bar(range(len(valores)), valores, color=colores, yerr=banda, capsize=3, ecolor="#333")
        for i, v in enumerate(valores):
            eje.text(i, v, f"{v:.3g}", ha="center", va="bottom", fontsize=8)
        if minimo is not None:
            eje.axhline(minimo, color="k", linestyle="--", linewidth=1)
            eje.text(len(valores) - 0.5, minimo, f" objetivo ≥ {minimo:g}", va="bottom", ha="right", fontsize=9)
        eje.set_xticks(range(len(valores)))
        eje.set_xticklabels(etiquetas, rotation=60, ha="right", fontsize=8)
        eje.set_title(titulo, fontsize=11)
        eje.set_ylabel("razón (mediana y banda 10–90 % por ronda)")
        if max(valores) / max(min(valores), 1e-9) > 30:
            eje.set_yscale("log")
    eje = ejes.flat[6]
    if arranques:
        etiquetas = [p[0] for p in arranques]
        valores = [p[1] for p in arranques]
        eje.bar(range(len(valores)), valores, color=["#2a7" if v < 1 else "#d44" for v in valores])
        for i, v in enumerate(valores):
            eje.text(i, v, f"{v:.2f} s", ha="center", va="bottom", fontsize=8)
        eje.axhline(1.0, color="k", linestyle="--", linewidth=1)
        eje.set_xticks(range(len(valores)))
        eje.set_xticklabels(etiquetas, rotation=30, ha="right", fontsize=8)
        eje.set_title("Arranque del agente (capacidad por defecto)", fontsize=11)
        eje.set_ylabel("segundos hasta «agente listo»")
    else:
        eje.set_visible(False)
    paneles_latencia = [(["aciertos"], "Latencia: aciertos"), (["fallos"], "Latencia: fallos"),
                        (["mixto"], "Latencia: mixto"), (["disco frío", "disco caliente"], "Latencia: disco"),
                        (["métricas aciertos", "métricas fallos"], "Latencia: con y sin métricas")]
    for eje, (cargas, titulo) in zip(list(ejes.flat)[7:], paneles_latencia):
        panel_latencias(eje, latencias, cargas, titulo)
    fig.suptitle("zelvar frente a lo que se usaría en su lugar (verde: toda la banda cumple el objetivo; rojo: no)",
                 fontsize=13)
    fig.tight_layout(rect=(0, 0, 1, 0.98))
    fig.savefig(ruta, dpi=90)


def maquina(carga):
    modelo = "?"
    with open("/proc/cpuinfo", encoding="utf-8") as f:
        for linea in f:
            if linea.startswith("model name"):
                modelo = linea.split(":", 1)[1].strip()
                break
    memoria = "?"
    with open("/proc/meminfo", encoding="utf-8") as f:
        for linea in f:
            if linea.startswith("MemTotal:"):
                memoria = f"{int(linea.split()[1]) / 1024 / 1024:.1f} GiB"
    texto = (f"{os.cpu_count()} núcleos ({modelo}), {memoria} de memoria, Linux {platform.release()}")
    cargas = []
    if carga and os.path.exists(carga):
        with open(carga, encoding="utf-8") as f:
            cargas = [float(v) for v in f.read().split()]
    if cargas:
        texto += (f"; carga media (1 min) durante la medida: mínima {min(cargas):.2f}, "
                  f"mediana {statistics.median(cargas):.2f}, máxima {max(cargas):.2f}")
    return texto


def valores_damon(patron):
    """Contenido de los ficheros `patron` (relativo a cada kdamond) de los kdamond en marcha."""
    import glob
    valores = []
    for estado in glob.glob("/sys/kernel/mm/damon/admin/kdamonds/*/state"):
        try:
            with open(estado, encoding="utf-8") as f:
                if f.read().strip() != "on":
                    continue
            for ruta in glob.glob(os.path.join(os.path.dirname(estado), patron)):
                with open(ruta, encoding="utf-8") as f:
                    valores.append(f.read().strip())
        except OSError:
            continue
    return valores


def recuperacion_activa():
    """Acciones de DAMON activas en la máquina (p. ej. "pageout"): devuelven al disco memoria que
    creen fría, también la caché de páginas de la tabla."""
    return sorted(set(valores_damon("contexts/*/schemes/*/action")))


def muestreo_damon():
    """Intervalo de muestreo más corto de los kdamond en marcha, en segundos; None si no hay."""
    intervalos = [int(v) / 1e6 for v in valores_damon("contexts/*/monitoring_attrs/intervals/sample_us") if v.isdigit()]
    return min(intervalos) if intervalos else None


def numero(v):
    """Enteros con puntos de millares; los demás, con tres cifras."""
    return miles(int(v)) if float(v).is_integer() else f"{v:.3g}"


def microsegundos(ns):
    """Nanosegundos en µs: enteros desde 100 µs, con tres cifras por debajo."""
    v = ns / 1e3
    return f"{v:.0f}" if v >= 100 else f"{v:.3g}"


def tabla_latencias(latencias):
    """La latencia por petición de cada carga y sistema: la mediana sobre las rondas de cada
    cuantil de la ronda, en µs."""
    lineas = ["| Carga | Ancho | Distribución | Procesos | Sistema | p50 (µs) | p99 (µs) | p99,9 (µs) | Peticiones por ronda |",
              "|---|---|---|---|---|---|---|---|---|"]
    for clave in sorted(latencias, key=lambda k: (ORDEN_CARGAS.index(k[0]) if k[0] in ORDEN_CARGAS else 99, k[1], k[2], k[3])):
        carga, ancho, distr, procesos = clave
        for sistema, por_ronda in latencias[clave].items():
            cifras = [microsegundos(statistics.median(r[c] for r in por_ronda)) for c in CUANTILES]
            peticiones = str(int(statistics.median(r["peticiones"] for r in por_ronda)))
            lineas.append(f"| {carga} | {ancho} | {distr} | {procesos} | {sistema} | {' | '.join(cifras)} | {peticiones} |")
    return "\n".join(lineas)


def cuadres(datos):
    """Los contadores de la caché frente a los ids distintos que pidieron los clientes."""
    pedidos = "ids distintos pedidos por los clientes"
    contados = "aciertos + fallos de la caché"
    lineas = []
    for (carga, ancho), valores in sorted(datos.items()):
        for nombre, pedidas in valores.items():
            if not nombre.startswith(pedidos):
                continue
            resto = nombre[len(pedidos):]
            contadas = valores.get(contados + resto)
            if contadas is None:
                continue
            lineas.append(f"- {carga}{resto}, {ancho} B: {miles(int(pedidas))} ids pedidos, {miles(int(contadas))} "
                          f"aciertos + fallos: {si_no(int(pedidas) == int(contadas))}")
    return "\n".join(lineas) or "- No hay cuadres en estos resultados."


def datos_sueltos(datos):
    lineas = []
    for (carga, ancho), valores in sorted(datos.items()):
        for nombre, valor in valores.items():
            lineas.append(f"- {carga}, {ancho} B: {nombre}: {numero(valor)}")
    return "\n".join(lineas)


def valores_por_ronda(rondas):
    lineas = ["| Carga | Ancho | Distribución | Procesos | Sistema | Valores por ronda |", "|---|---|---|---|---|---|"]
    for clave in sorted(rondas, key=lambda k: (ORDEN_CARGAS.index(k[0]) if k[0] in ORDEN_CARGAS else 99, k[1], k[2], k[3])):
        carga, ancho, distr, procesos = clave
        for sistema, valores in rondas[clave].items():
            texto = ", ".join(f"{v:.4g}" for v in valores)
            lineas.append(f"| {carga} | {ancho} | {distr} | {procesos} | {sistema} | {texto} |")
    return "\n".join(lineas)


def notas(rondas):
    """Avisos que salen de las propias cifras."""
    avisos = []
    razones_proyectado = [razon(s["fichero proyectado"], s["arreglo"]).mediana for k, s in rondas.items()
                          if k[0] == "aciertos" and "fichero proyectado" in s and "arreglo" in s]
    if razones_proyectado and statistics.median(razones_proyectado) < 0.2:
        avisos.append(
            "- El fichero proyectado queda muy por debajo del arreglo (mediana "
            f"{statistics.median(razones_proyectado):.2g} veces): las dos son copias desde memoria, así que la "
            "diferencia es del sistema, que en esta máquina vuelve a cobrar a ratos la visita a páginas de la "
            "caché de páginas ya proyectadas (la memoria compartida de `/dev/shm`, la del arreglo y la caché de "
            "zelvar, no lo sufre). Es lo que tendría aquí quien proyecta el fichero en cada proceso.")
    acciones = recuperacion_activa()
    if acciones:
        muestreo = muestreo_damon()
        cada = f" (muestrea el uso de la memoria cada {muestreo:g} s)" if muestreo else ""
        avisos.append(
            f"- La máquina tiene DAMON en marcha con la acción {', '.join(acciones)}{cada}: devuelve al disco, a "
            "ritmo limitado, las páginas que lleva segundos sin ver usadas, también las de la tabla en la caché de "
            "páginas. Lo que vive en la caché de páginas (el fichero proyectado, el disco «caliente») puede "
            "volver a leerse del disco a ratos. La memoria compartida de `/dev/shm` y la copia de la tabla del "
            "servidor de filas (`--en-memoria si`), sin intercambio, no se devuelven, pero el muestreo también "
            "las toca: con él en marcha, el camino de los fallos tuvo paradas de decenas de ms a cada muestreo "
            "que sin él no tuvo, así que las colas (p99, p99,9) de todas las cargas llevan algo de la máquina.")
    return "\n".join(avisos) or "- Ninguno."


def main():
    a = argparse.ArgumentParser(description=__doc__)
    a.add_argument("resultados")
    a.add_argument("--md", required=True)
    a.add_argument("--png", required=True)
    a.add_argument("--filas", type=int, required=True)
    a.add_argument("--rondas", type=int, required=True)
    a.add_argument("--plazo-ms", type=int, required=True)
    a.add_argument("--hilos-disco", type=int, required=True)
    a.add_argument("--filas-cache-fallos", type=int, required=True)
    a.add_argument("--filas-cache-metricas", type=int, required=True)
    a.add_argument("--calentar-ms", type=int, required=True)
    a.add_argument("--carga")
    a.add_argument("--segundos", type=int, default=0)
    o = a.parse_args()

    rondas, datos, latencias = leer(o.resultados)
    filas, razones = filas_de_tabla(rondas, latencias)
    filas_arranque, arranques = filas_de_arranque(rondas)
    todas = filas + filas_arranque
    if not todas:
        sys.exit("informe: no hay resultados que mostrar")
    print(tabla_texto(todas))
    grafico(razones, arranques, latencias, o.png)

    fecha = time.strftime("%Y-%m-%d %H:%M")
    try:
        version = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                 check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        version = "?"
    with open(o.md, "w", encoding="utf-8") as f:
        f.write(f"""# Resultados de la comparación

Escrito por `bench/correr` el {fecha} (versión {version}, {o.segundos} s en total).

**Máquina:** {maquina(o.carga)}. La máquina se comparte con otros que compilan a la vez: las
cifras absolutas varían hasta el doble de un minuto a otro; solo valen las razones, que comparan
medidas tomadas en la misma ronda, una detrás de otra.

**Cómo se mide:** tablas de {miles(o.filas)} filas (no 100 millones: 100 M × 128 B son 12,8 GB, más de lo
que cabe aquí), de 128 y 160 bytes, en `/tmp` (disco). Lotes de 4096 ids, uniformes o de Zipf
(s = 1 sobre 100 millones de rangos, plegados módulo las filas de la tabla y esparcidos por una
permutación afín). 1, 2 y 4 procesos cliente a la vez (la máquina tiene {os.cpu_count()} núcleos); los procesos se
crean una vez por medida y miden por turnos: en cada ronda, cada sistema con 1, 2 y 4 procesos,
uno detrás de otro. Cada cifra es la mediana de {o.rondas} rondas de {o.plazo_ms} ms por turno (el disco en frío,
{2 * o.plazo_ms} ms). Antes, cada proceso se calienta con cada sistema: una vuelta entera a sus lotes fijos, o
{o.calentar_ms} ms con los flujos sin repeticiones. En esta máquina la primera visita de un proceso a cada
página de 4 KiB cuesta del orden de 10 µs, y eso no es lo que ve un proceso que lleva tiempo en
marcha. Cada razón sale ronda a ronda (zelvar entre el comparado en la misma ronda) y se da con
su mediana y, entre corchetes, su banda del 10 al 90 % sobre las rondas; un objetivo se da por
cumplido solo si toda la banda lo cumple. La latencia es la de cada petición (un lote de 4096 ids,
de `traer_filas` o del sistema comparado): p50, p99 y p99,9 de las peticiones de todos los
procesos de un turno, y de cada cuantil la mediana de las rondas (con menos de mil peticiones en
una ronda, su p99,9 es la más lenta).

- **aciertos:** `traer_filas` con todas las filas en la caché compartida (el agente con la
  capacidad por defecto, llenado antes desde el servidor); el fichero de la tabla proyectado en
  cada proceso (solo lectura, en la caché de páginas); una copia desde un arreglo en memoria
  anónima compartida (el límite); Redis MGET por un socket Unix (cada lote en dos MGET mandados
  juntos, con hiredis); memcached mget por un socket Unix (libmemcached). Los lotes recorren en
  ciclo 32 lotes fijos (128 Ki ids) por distribución. Redis y memcached guardan solo las filas que
  se les piden (las claves, abajo): cargar la tabla entera costaba más de un minuto de CPU por
  ancho; con menos claves van, si acaso, más deprisa, así que las razones a favor de zelvar son
  prudentes.
- **fallos:** `traer_filas` por el agente, que trae las filas del servidor por TCP local (el
  servidor con `--en-memoria si`: sirve de una copia de la tabla en su memoria, como Redis); los ids
  siguen un recorrido sin repeticiones de la tabla repartido entre los procesos, así que ninguno
  está en la caché (el agente tiene una caché de {miles(o.filas_cache_fallos)} filas, llena, que desaloja en cada
  inserción; abajo, los aciertos que hubo y las vueltas que se dio a la tabla). Frente a Redis
  MGET por TCP local y frente al límite del bucle local: una conexión TCP que lleva los mismos
  bytes (16 + 4 × 4096 de petición, 16 + 4096 × ancho de respuesta) sin hacer nada más.
- **mixto:** un flujo de Zipf por un agente con servidor cuya caché tiene sitio para el 10 % de
  las filas; antes de medir, el flujo llena la caché (el agente inserta tantas filas como caben).
  Se da la tasa de aciertos de cada ronda (de los contadores de la caché) y la que da
  `zelvar cache` al final. Frente a Redis MGET (socket Unix) con el principio del mismo flujo
  (sus 32 primeros lotes, en ciclo: Redis no tiene caché que calentar).
- **disco:** un agente solo con el fichero ({o.hilos_disco} hilos de lectura, la misma caché que en fallos)
  sirve filas nunca pedidas, frente a un bucle de `pread` por fila con los mismos hilos en total
  (repartidos entre los procesos). En frío se sueltan las páginas de la tabla con
  `posix_fadvise(POSIX_FADV_DONTNEED)` antes de cada turno (aquí no se puede escribir en
  `/proc/sys/vm/drop_caches`); en caliente la tabla está entera en la caché de páginas.
- **arranque:** el agente con `--servidor` y `--fichero` y la capacidad por defecto (16.777.216
  filas, 3,1 GB de `/dev/shm`): tiempo hasta la línea "agente listo" y memoria del fichero de caché
  (bloques asignados × 512) y de Shmem; con una caché nueva y readjuntando la caché llena de la
  medida de aciertos.
- **métricas:** las mismas cargas de aciertos (los 32 lotes fijos uniformes de fallos, en una
  caché de {miles(o.filas_cache_metricas)} filas que el calentamiento llena) y de fallos (un
  recorrido sin repeticiones de la tabla) por dos agentes a la vez, medidos en las mismas rondas:
  uno con `--metricas`, ante un servidor también con `--metricas`, y los dos raspados con
  `GET /metrics` cada segundo durante toda la medida; el otro sin métricas, ante el servidor de
  las demás medidas. Para que un mismo proceso cliente use los dos agentes, el segundo sirve una
  copia de la tabla con las mismas filas en trozos de la mitad de filas (otra huella, otro
  fichero de caché en la misma carpeta). La razón es con métricas entre sin ellas.

![razones frente a los objetivos]({os.path.basename(o.png)})

{tabla_markdown(todas)}

Latencia por petición (mediana sobre las rondas de cada cuantil de la ronda):

{tabla_latencias(latencias)}

Contadores de la caché compartida tras cada medida: los aciertos + fallos que contó en los turnos
de zelvar frente a los ids distintos de cada petición de los clientes en esos turnos (deben ser
iguales):

{cuadres(datos)}

Avisos:

{notas(rondas)}

Datos de la preparación y de las medidas:

{datos_sueltos(datos)}

<details><summary>Valores de cada ronda (filas por segundo; arranque en segundos y MB)</summary>

{valores_por_ronda(rondas)}

</details>
""")


if __name__ == "__main__":
    main()
