#!/usr/bin/env python3
"""Filas esperadas, leídas del fichero safetensors sin pasar por zelvar: una línea
"<id> <fila en hexadecimal>" por id; fuera de la tabla, una fila de ceros.
Uso: filas_esperadas.py TABLA ID..."""
import json
import re
import struct
import sys


def trozos(ruta):
    with open(ruta, "rb") as f:
        datos = f.read()
    (tam,) = struct.unpack("<Q", datos[:8])
    cabecera = json.loads(datos[8:8 + tam])
    base = 8 + tam
    lista = []
    for nombre, t in cabecera.items():
        m = re.search(r"\.shard_(\d+)\.weight$", nombre)
        if m:
            inicio, fin = t["data_offsets"]
            lista.append((int(m.group(1)), t["shape"], datos[base + inicio:base + fin]))
    lista.sort()
    return lista


def main():
    lista = trozos(sys.argv[1])
    ancho = lista[0][1][1]
    por_trozo = lista[0][1][0]
    filas = sum(forma[0] for _, forma, _ in lista)
    for texto in sys.argv[2:]:
        i = int(texto)
        if 0 <= i < filas:
            datos = lista[i // por_trozo][2]
            fila = datos[(i % por_trozo) * ancho:(i % por_trozo + 1) * ancho]
        else:
            fila = bytes(ancho)
        print(i, fila.hex())


main()
