"""Coste de zelvar.Cliente.traer frente a la llamada C traer_filas directa (ctypes).

Uso: ZELVAR_LIB=.../libzelvar.so.0 python3 bench/traer_python.py DIRECCION [CUANTOS] [VUELTAS]
Los ids se piden una vez antes de medir, para que estén en la caché. Se alternan tandas de las
dos formas y se da la mediana del tiempo por llamada de cada una.
"""
import ctypes
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python"))
import numpy as np  # noqa: E402

import zelvar  # noqa: E402
from zelvar._biblioteca import lib  # noqa: E402


def main():
    direccion = sys.argv[1]
    cuantos = int(sys.argv[2]) if len(sys.argv) > 2 else 4096
    vueltas = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    with zelvar.Cliente(direccion) as c:
        ids = np.random.default_rng(1).integers(0, c.filas, cuantos).astype(np.int64)
        destino = np.empty((cuantos, c.ancho), np.uint8)
        c.traer(ids, destino=destino)
        puntero, pids, pdestino = c._puntero, ids.ctypes.data, destino.ctypes.data
        error = ctypes.create_string_buffer(256)

        def con_python():
            for _ in range(vueltas):
                c.traer(ids, destino=destino)

        def directa():
            for _ in range(vueltas):
                if lib.traer_filas(puntero, pids, cuantos, 0, c.filas, pdestino, error, 256) != 0:
                    raise SystemExit(error.value.decode())

        tiempos = {con_python: [], directa: []}
        for _ in range(15):
            for f, lista in tiempos.items():
                t = time.perf_counter()
                f()
                lista.append((time.perf_counter() - t) / vueltas)
        py, c_ = statistics.median(tiempos[con_python]), statistics.median(tiempos[directa])
        print(f"{cuantos} ids en caché, ancho {c.ancho}: Cliente.traer {py * 1e6:.1f} µs, "
              f"traer_filas directa {c_ * 1e6:.1f} µs; razón directa/Cliente = {c_ / py:.3f}")
        print("cuentas:", c.cuentas())


if __name__ == "__main__":
    main()
