"""Proceso cliente de la flota: pide filas al agente de su máquina y comprueba cada una.

Cada fila recibida se compara con la fila reproducible que le toca (la misma función que usa
`zelvar crear`, rehecha aquí en numpy). Una posición solo puede traer su fila exacta o, si la
petición la contó en `ceros_sin_respuesta` (modo degradado), ceros; cualquier otra cosa es una
fila equivocada. Cada segundo escribe una línea JSON en la salida indicada:

    {"desde": <reloj monótono al abrir el tramo>, "t": <al cerrarlo>, "filas": N, "ceros": Z, "equivocadas": E,
     "ceros_sin_contar": C, "errores": R, "llamadas": L, "max_llamada": s}

y termina al recibir SIGTERM (tras escribir el último tramo).

Uso: cliente_flota.py DIRECCION SALIDA --filas N --ancho A --semilla S [--por-llamada K]
     [--llamadas-por-segundo Q] [--id I]
"""
import argparse
import json
import os
import signal
import sys
import time

import numpy as np

DORADO = np.uint64(0x9E3779B97F4A7C15)


def _mezclar(x):
    """Final de splitmix64 sobre un array uint64 (la multiplicación envuelve módulo 2^64)."""
    x = x ^ (x >> np.uint64(30))
    x = x * np.uint64(0xBF58476D1CE4E5B9)
    x = x ^ (x >> np.uint64(27))
    x = x * np.uint64(0x94D049BB133111EB)
    return x ^ (x >> np.uint64(31))


def _sin_nan(x):
    """Cambia los bytes 0x7F y 0xFF (NaN en E4M3) por 0x7E y 0xFE."""
    bajos = np.uint64(0x7F7F7F7F7F7F7F7F)
    unos = np.uint64(0x0101010101010101)
    altos = np.uint64(0x8080808080808080)
    llevada = ((x & bajos) + unos) & altos
    return x ^ (llevada >> np.uint64(7))


def filas_esperadas(semilla, ids, ancho):
    """Las filas reproducibles de `ids` (array int64) como uint8 de forma (len(ids), ancho)."""
    if ancho % 8:
        raise ValueError("el ancho de la flota es múltiplo de 8")
    with np.errstate(over="ignore"):
        s = _mezclar(np.array([semilla], dtype=np.uint64))[0]
        base = _mezclar(s ^ (ids.astype(np.uint64) * DORADO + np.uint64(1)))
        i = np.arange(ancho // 8, dtype=np.uint64)
        palabras = _sin_nan(_mezclar(base[:, None] + i[None, :] * DORADO))
    return palabras.astype("<u8").view(np.uint8).reshape(len(ids), ancho)


def clasificar(recibidas, esperadas, ceros_anunciados):
    """(buenas, ceros, equivocadas, ceros_sin_contar) de una petición.

    Una fila a cero que no es la suya solo vale si la petición contó al menos tantos ceros; los
    que sobran pasan a `ceros_sin_contar` (un cero que nadie anunció es una fila equivocada).
    """
    iguales = np.all(recibidas == esperadas, axis=1)
    a_cero = ~iguales & ~np.any(recibidas, axis=1)
    ceros = int(a_cero.sum())
    equivocadas = int((~iguales & ~a_cero).sum())
    sin_contar = max(0, ceros - int(ceros_anunciados))
    return int(iguales.sum()), ceros - sin_contar, equivocadas, sin_contar


def main(argv=None):
    p = argparse.ArgumentParser()
    p.add_argument("direccion")
    p.add_argument("salida")
    p.add_argument("--filas", type=int, required=True)
    p.add_argument("--ancho", type=int, required=True)
    p.add_argument("--semilla", type=int, required=True)
    p.add_argument("--por-llamada", type=int, default=128)
    p.add_argument("--llamadas-por-segundo", type=float, default=20.0)
    p.add_argument("--id", type=int, default=0)
    a = p.parse_args(argv)

    import zelvar  # tras leer los argumentos: ZELVAR_LIB ya está en el entorno

    parar = []
    signal.signal(signal.SIGTERM, lambda *_: parar.append(1))
    azar = np.random.default_rng(a.id * 7919 + os.getpid())
    salida = open(a.salida, "a", buffering=1)
    tramo = dict(filas=0, ceros=0, equivocadas=0, ceros_sin_contar=0, errores=0, llamadas=0, max_llamada=0.0)
    cliente = None
    periodo = 1.0 / a.llamadas_por_segundo
    desde = time.monotonic()
    fin_tramo = desde + 1.0
    while not parar:
        inicio = time.monotonic()
        try:
            if cliente is None:
                cliente = zelvar.Cliente(a.direccion)
                if (cliente.filas, cliente.ancho) != (a.filas, a.ancho):
                    print(f"tabla inesperada: {cliente.filas} × {cliente.ancho}", file=sys.stderr, flush=True)
                    return 2
            ids = azar.integers(0, a.filas, size=a.por_llamada, dtype=np.int64)
            recibidas = cliente.traer(ids)
            anunciados = cliente.ultimas_filas_con_ceros
            buenas, ceros, mal, sin_contar = clasificar(recibidas, filas_esperadas(a.semilla, ids, a.ancho), anunciados)
            tramo["filas"] += len(ids)
            tramo["ceros"] += ceros
            tramo["equivocadas"] += mal
            tramo["ceros_sin_contar"] += sin_contar
        except zelvar.Error as e:
            # Sin agente al crear el Cliente, o una llamada fallida: se cuenta y se sigue.
            tramo["errores"] += 1
            print(f"error: {e}", file=sys.stderr, flush=True)
        tramo["llamadas"] += 1
        ahora = time.monotonic()
        tramo["max_llamada"] = max(tramo["max_llamada"], ahora - inicio)
        if ahora >= fin_tramo:
            salida.write(json.dumps(dict(desde=desde, t=ahora, **tramo)) + "\n")
            tramo = dict.fromkeys(tramo, 0)
            tramo["max_llamada"] = 0.0
            desde, fin_tramo = ahora, ahora + 1.0
        espera = periodo - (time.monotonic() - inicio)
        if espera > 0:
            time.sleep(espera)
    salida.write(json.dumps(dict(desde=desde, t=time.monotonic(), **tramo)) + "\n")
    salida.close()
    if cliente is not None:
        cliente.cerrar()
    return 0


if __name__ == "__main__":
    sys.exit(main())
