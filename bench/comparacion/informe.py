#!/usr/bin/env python3
"""Informe de la comparación: lee las líneas de zelvar-comparar y escribe una tabla de medianas y
razones (en la salida, en RESULTADOS.md) y un gráfico PNG de las razones frente a los objetivos.

Cada cifra es la mediana de las rondas. Cada razón es la mediana, ronda a ronda, del cociente
entre zelvar y el sistema comparado en esa misma ronda (se midieron uno detrás de otro).
"""
import argparse
import os
import platform
import statistics
import subprocess
import sys
import time
from collections import defaultdict

ORDEN_CARGAS = ["aciertos", "fallos", "mixto", "disco frío", "disco caliente"]

# Por carga: (sistema comparado, nombre corto, objetivo mínimo de zelvar / comparado o None).
COMPARACIONES = {
    "aciertos": [("Redis MGET", "Redis", 10.0), ("arreglo", "arreglo", 0.3),
                 ("fichero proyectado", "proyectado", None), ("memcached mget", "memcached", None)],
    "fallos": [("Redis MGET TCP", "Redis TCP", 3.0), ("bucle local", "bucle local", None)],
    "mixto": [("Redis MGET", "Redis", None)],
    "disco frío": [("pread", "pread", 0.8)],
    "disco caliente": [("pread", "pread", 0.8)],
}


def leer(ruta):
    """Devuelve (rondas, datos): {(carga, ancho, distr, procesos): {sistema: [valores]}} y
    {(carga, ancho): {dato: valor}}."""
    rondas = defaultdict(dict)
    datos = defaultdict(dict)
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
    return rondas, datos


def miles(n):
    """Un entero con puntos de millares, a la española."""
    return f"{n:,}".replace(",", ".")


def razon(a, b):
    """Mediana de los cocientes ronda a ronda."""
    cocientes = [x / y for x, y in zip(a, b) if y > 0]
    return statistics.median(cocientes) if cocientes else float("nan")


def m(v):
    """Filas por segundo en millones, con tres cifras."""
    v /= 1e6
    return f"{v:.3g}"


def x(v):
    return f"×{v:.3g}"


def cumple(valor, minimo):
    return "sí" if valor >= minimo else "NO"


def filas_de_tabla(rondas):
    """Las filas de la tabla: (clave, columnas) en orden, y las razones para el gráfico."""
    filas = []
    razones = defaultdict(list)  # (carga, comparado) -> [(etiqueta, razón, objetivo)]
    claves = sorted(rondas, key=lambda k: (ORDEN_CARGAS.index(k[0]) if k[0] in ORDEN_CARGAS else 99, k[1], k[2], k[3]))
    for clave in claves:
        carga, ancho, distr, procesos = clave
        if carga not in COMPARACIONES:
            continue
        sistemas = rondas[clave]
        if "zelvar" not in sistemas:
            continue
        z = sistemas["zelvar"]
        comparados, textos_razon, objetivos = [], [], []
        for nombre, corto, minimo in COMPARACIONES[carga]:
            if nombre not in sistemas:
                continue
            r = razon(z, sistemas[nombre])
            comparados.append(f"{corto} {m(statistics.median(sistemas[nombre]))}")
            textos_razon.append(f"{x(r)} {corto}")
            if minimo is not None:
                objetivos.append(f"≥{minimo:g}× {corto}: {cumple(r, minimo)}")
            razones[(carga, corto)].append((f"{ancho} B {distr[:4]} {procesos}p", r, minimo))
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
            "Comparados (M filas/s)", "zelvar / comparado", "Objetivo"]


def tabla_markdown(filas):
    lineas = ["| " + " | ".join(CABECERA) + " |", "|" + "|".join("---" for _ in CABECERA) + "|"]
    lineas += ["| " + " | ".join(f) + " |" for f in filas]
    return "\n".join(lineas)


def tabla_texto(filas):
    anchos = [max(len(str(f[i])) for f in filas + [CABECERA]) for i in range(len(CABECERA))]
    def linea(f):
        return "  ".join(str(c).ljust(a) for c, a in zip(f, anchos)).rstrip()
    return "\n".join([linea(CABECERA), linea(["-" * a for a in anchos])] + [linea(f) for f in filas])


def grafico(razones, arranques, datos, ruta):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    paneles = [("aciertos", "Redis", "Aciertos: zelvar / Redis MGET"),
               ("aciertos", "arreglo", "Aciertos: zelvar / arreglo en memoria"),
               ("fallos", "Redis TCP", "Fallos: zelvar (agente + servidor) / Redis TCP"),
               ("disco", "pread", "Disco (frío y caliente): zelvar / bucle de pread"),
               ("mixto", "Redis", "Mixto (Zipf, caché del 10 %): zelvar / Redis")]
    fig, ejes = plt.subplots(2, 3, figsize=(18, 10))
    for eje, (carga, corto, titulo) in zip(ejes.flat, paneles):
        if carga == "disco":
            puntos = ([("frío " + p[0], p[1], p[2]) for p in razones.get(("disco frío", corto), [])] +
                      [("caliente " + p[0], p[1], p[2]) for p in razones.get(("disco caliente", corto), [])])
        else:
            puntos = razones.get((carga, corto), [])
        if not puntos:
            eje.set_visible(False)
            continue
        etiquetas = [p[0] for p in puntos]
        valores = [p[1] for p in puntos]
        minimo = puntos[0][2]
        colores = ["#2a7" if minimo is None or v >= minimo else "#d44" for v in valores]
        eje.bar(range(len(valores)), valores, color=colores)
        for i, v in enumerate(valores):
            eje.text(i, v, f"{v:.3g}", ha="center", va="bottom", fontsize=8)
        if minimo is not None:
            eje.axhline(minimo, color="k", linestyle="--", linewidth=1)
            eje.text(len(valores) - 0.5, minimo, f" objetivo ≥ {minimo:g}", va="bottom", ha="right", fontsize=9)
        eje.set_xticks(range(len(valores)))
        eje.set_xticklabels(etiquetas, rotation=60, ha="right", fontsize=8)
        eje.set_title(titulo, fontsize=11)
        eje.set_ylabel("razón (mediana por ronda)")
        if max(valores) / max(min(valores), 1e-9) > 30:
            eje.set_yscale("log")
    eje = ejes.flat[5]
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
    fig.suptitle("zelvar frente a lo que se usaría en su lugar (verde: cumple el objetivo; rojo: no)", fontsize=13)
    fig.tight_layout()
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


def recuperacion_activa():
    """Acciones de DAMON activas en la máquina (p. ej. "pageout"): devuelven al disco memoria que
    creen fría, también la caché de páginas de la tabla."""
    import glob
    acciones = set()
    for estado in glob.glob("/sys/kernel/mm/damon/admin/kdamonds/*/state"):
        try:
            with open(estado, encoding="utf-8") as f:
                if f.read().strip() != "on":
                    continue
            base = os.path.dirname(estado)
            for accion in glob.glob(base + "/contexts/*/schemes/*/action"):
                with open(accion, encoding="utf-8") as f:
                    acciones.add(f.read().strip())
        except OSError:
            continue
    return sorted(acciones)


def numero(v):
    """Enteros con puntos de millares; los demás, con tres cifras."""
    return miles(int(v)) if float(v).is_integer() else f"{v:.3g}"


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
    razones_proyectado = [razon(s["fichero proyectado"], s["arreglo"]) for k, s in rondas.items()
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
        avisos.append(
            f"- La máquina tiene DAMON en marcha con la acción {', '.join(acciones)}: devuelve al disco, a ritmo "
            "limitado, las páginas que lleva segundos sin ver usadas, también las de la tabla en la caché de "
            "páginas. Lo que vive en la caché de páginas (el fichero proyectado, el disco «caliente») puede "
            "volver a leerse del disco a ratos; la memoria compartida de `/dev/shm` y la copia de la tabla del "
            "servidor de filas (`--en-memoria si`), sin intercambio, no se tocan.")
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
    a.add_argument("--calentar-ms", type=int, required=True)
    a.add_argument("--carga")
    a.add_argument("--segundos", type=int, default=0)
    o = a.parse_args()

    rondas, datos = leer(o.resultados)
    filas, razones = filas_de_tabla(rondas)
    filas_arranque, arranques = filas_de_arranque(rondas)
    todas = filas + filas_arranque
    if not todas:
        sys.exit("informe: no hay resultados que mostrar")
    print(tabla_texto(todas))
    grafico(razones, arranques, datos, o.png)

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
marcha. Cada razón es la mediana, ronda a ronda, de zelvar entre el comparado.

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

![razones frente a los objetivos]({os.path.basename(o.png)})

{tabla_markdown(todas)}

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
