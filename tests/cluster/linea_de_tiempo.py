"""La línea de tiempo de un escenario, segundo a segundo: CSV pequeño y gráfica PNG.

Columnas del CSV (una fila por segundo desde el arranque del escenario; <m> es c1 o c2):
  segundo, filas_<m> (filas/s comprobadas), ceros_<m> (filas/s a cero anunciadas),
  equivocadas_<m>, errores_<m>, replica_<m> (A, B, AB o - según las conexiones del agente),
  disco_<m> (1 si el agente estaba en modo disco), kb_A, kb_B (KB/s que mandó cada servidor),
  sucesos (lo que hizo el escenario y los cambios de modo de los agentes en ese segundo).
"""
import csv
import json
import math
import textwrap

DISCO_ENTRA = "se pasa al disco local"
DISCO_SALE = "se deja el disco"


def leer_tramos(rutas):
    """Las líneas JSON por segundo de los procesos cliente (las de ficheros que falten, ninguna)."""
    tramos = []
    for ruta in rutas:
        try:
            with open(ruta, encoding="utf-8") as f:
                tramos.extend(json.loads(linea) for linea in f if linea.strip())
        except FileNotFoundError:
            pass
    return tramos


def tramos_de_disco(lineas, maquina, fin):
    """[(entrada, salida)] del modo disco de `maquina` según su registro; salida `fin` si sigue."""
    tramos, entrada = [], None
    for t, m, linea in lineas:
        if m != maquina:
            continue
        if DISCO_ENTRA in linea and entrada is None:
            entrada = t
        elif DISCO_SALE in linea and entrada is not None:
            tramos.append((entrada, t))
            entrada = None
    if entrada is not None:
        tramos.append((entrada, fin))
    return tramos


def reparto(a, b, segundos):
    """[(segundo, fracción)] de [a, b) (segundos relativos) sobre los segundos 0..segundos-1; la
    parte que cae fuera se pierde. Un tramo vacío cuenta entero en el segundo de `b`."""
    if b <= a:
        s = int(math.floor(b))
        return [(s, 1.0)] if 0 <= s < segundos else []
    partes = []
    for s in range(max(0, int(math.floor(a))), min(segundos, int(math.floor(b)) + 1)):
        cubre = min(b, s + 1) - max(a, s)
        if cubre > 0:
            partes.append((s, cubre / (b - a)))
    return partes


def construir(t0, fin, maquinas, tramos_por_maquina, muestras, lineas, sucesos):
    """Las filas de la línea de tiempo (dicts), una por segundo de [t0, fin)."""
    segundos = max(1, math.ceil(fin - t0))
    filas = [{"segundo": s} for s in range(segundos)]

    def casilla(t):
        s = int(math.floor(t - t0))
        return filas[s] if 0 <= s < segundos else None

    for m in maquinas:
        for f in filas:
            f.update({f"filas_{m}": 0, f"ceros_{m}": 0, f"equivocadas_{m}": 0, f"errores_{m}": 0,
                      f"replica_{m}": "-", f"disco_{m}": 0})
        for tramo in tramos_por_maquina.get(m, []):
            # Las filas de un tramo se reparten entre los segundos que cubre, según lo que cubre
            # de cada uno (un tramo de 1,3 s no cae entero en el segundo en que se cerró).
            for s, parte in reparto(tramo["desde"] - t0, tramo["t"] - t0, segundos):
                filas[s][f"filas_{m}"] += parte * (tramo["filas"] - tramo["ceros"])
                filas[s][f"ceros_{m}"] += parte * tramo["ceros"]
            f = casilla(tramo["t"])
            if f is not None:
                f[f"equivocadas_{m}"] += tramo["equivocadas"] + tramo["ceros_sin_contar"]
                f[f"errores_{m}"] += tramo["errores"]
        for f in filas:
            f[f"filas_{m}"] = round(f[f"filas_{m}"])
            f[f"ceros_{m}"] = round(f[f"ceros_{m}"])
        for entrada, salida in tramos_de_disco(lineas, m, fin):
            for f in filas:
                if t0 + f["segundo"] + 1 > entrada and t0 + f["segundo"] < salida:
                    f[f"disco_{m}"] = 1
    anterior = None
    for t, replicas, bytes_servidor in muestras:
        f = casilla(t)
        if f is None:
            continue
        for m in maquinas:
            f[f"replica_{m}"] = replicas.get(m, "-")
        if anterior is not None:
            dt = max(t - anterior[0], 1e-6)
            for nombre, b in bytes_servidor.items():
                f[f"kb_{nombre}"] = round((b - anterior[1].get(nombre, b)) / 1024 / dt, 1)
        anterior = (t, bytes_servidor)
    for f in filas:
        f.setdefault("kb_A", 0.0)
        f.setdefault("kb_B", 0.0)
        f["sucesos"] = ""
    for t, texto in sucesos:
        f = casilla(t)
        if f is not None:
            f["sucesos"] = "; ".join(x for x in (f["sucesos"], texto) if x)
    return filas


def columnas(maquinas):
    cols = ["segundo"]
    for m in maquinas:
        cols += [f"filas_{m}", f"ceros_{m}", f"equivocadas_{m}", f"errores_{m}", f"replica_{m}", f"disco_{m}"]
    return cols + ["kb_A", "kb_B", "sucesos"]


def escribir_csv(ruta, filas, maquinas):
    with open(ruta, "w", newline="", encoding="utf-8") as f:
        w = csv.DictWriter(f, fieldnames=columnas(maquinas))
        w.writeheader()
        w.writerows(filas)


def _leyenda(eje):
    if eje.get_legend_handles_labels()[0]:
        eje.legend(loc="upper right", fontsize=8)


def dibujar(ruta, titulo, filas, maquinas):
    """La gráfica de tres bandas: filas/s y ceros/s por máquina; réplica en uso y modo disco;
    KB/s de cada servidor. Las líneas verticales son los sucesos del escenario."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    x = [f["segundo"] for f in filas]
    fig, (a1, a2, a3) = plt.subplots(3, 1, figsize=(11, 8), sharex=True,
                                     gridspec_kw={"height_ratios": [3, 1.6, 1.6]})
    colores = {"c1": "tab:blue", "c2": "tab:orange"}
    for m in maquinas:
        a1.plot(x, [f[f"filas_{m}"] for f in filas], color=colores.get(m), label=f"{m}: filas buenas/s")
        a1.plot(x, [f[f"ceros_{m}"] for f in filas], color=colores.get(m), linestyle="--",
                label=f"{m}: filas a cero/s (anunciadas)")
        malas = [(f["segundo"], f[f"equivocadas_{m}"]) for f in filas if f[f"equivocadas_{m}"]]
        if malas:
            a1.scatter(*zip(*malas), color="red", marker="x", zorder=5, label=f"{m}: EQUIVOCADAS")
    a1.set_ylabel("filas/s")
    _leyenda(a1)
    a1.set_title(textwrap.fill(titulo, 100), fontsize=10)

    nivel = {"-": 0, "A": 1, "B": 2, "AB": 1.5}
    for k, m in enumerate(maquinas):
        desplazado = [nivel.get(f[f"replica_{m}"], 0) + 0.06 * k for f in filas]
        a2.step(x, desplazado, where="post", color=colores.get(m), label=f"{m}: réplica")
        etiqueta = f"{m}: modo disco"
        for f in filas:
            if f[f"disco_{m}"]:
                a2.axvspan(f["segundo"], f["segundo"] + 1, ymin=0.5 * k, ymax=0.5 * (k + 1),
                           color=colores.get(m), alpha=0.2, linewidth=0, label=etiqueta)
                etiqueta = None
    a2.set_yticks([0, 1, 2], ["ninguna", "A", "B"])
    a2.set_ylabel("réplica\n(sombra: disco)")
    _leyenda(a2)

    a3.plot(x, [f["kb_A"] for f in filas], color="tab:green", label="servidor A")
    a3.plot(x, [f["kb_B"] for f in filas], color="tab:purple", label="servidor B")
    a3.set_ylabel("KB/s enviados")
    a3.set_xlabel("segundos desde el arranque del escenario")
    _leyenda(a3)

    for f in filas:
        if f["sucesos"]:
            for eje in (a1, a2, a3):
                eje.axvline(f["segundo"], color="gray", linestyle=":", linewidth=1)
            a1.annotate(f["sucesos"], (f["segundo"], 1), xycoords=("data", "axes fraction"), rotation=90,
                        fontsize=7, va="top", ha="right", color="dimgray")
    fig.tight_layout()
    fig.savefig(ruta, dpi=90)
    plt.close(fig)
