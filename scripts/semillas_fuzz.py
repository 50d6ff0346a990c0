#!/usr/bin/env python3
"""Genera los corpus semilla de los objetivos de fuzzing (tests/<módulo>/corpus_<objetivo>/).

Cada semilla es un fichero pequeño con una entrada válida o casi válida para su objetivo; el
nombre dice qué es. Volver a ejecutarlo reescribe los corpus enteros.
"""
import json
import pathlib
import shutil
import struct

RAIZ = pathlib.Path(__file__).resolve().parent.parent / "tests"
MAGIA = b"PLE1"


def escribir_corpus(directorio, semillas):
    d = RAIZ / directorio
    if d.exists():
        shutil.rmtree(d)
    d.mkdir(parents=True)
    for nombre, datos in semillas.items():
        (d / nombre).write_bytes(datos)


# --- Protocolo --------------------------------------------------------------------------------

def peticion(operacion, cuenta=0, magia=MAGIA, version=1):
    return magia + struct.pack("<HHII", version, operacion, cuenta, 0)


def peticion_filas(ids):
    return peticion(2, len(ids)) + struct.pack(f"<{len(ids)}I", *ids)


def respuesta(operacion, cuenta=0, estado=0, magia=MAGIA, version=1):
    return magia + struct.pack("<HHII", version, operacion, cuenta, estado)


def info_tabla(filas, ancho, escala=0x3F80, huella=0x1234):
    return struct.pack("<QIHHQ", filas, ancho, escala, 0, huella)


# --- Tablas -----------------------------------------------------------------------------------

def tabla(tensores, datos, relleno=0):
    """Fichero safetensors: prefijo de 8 bytes, cabecera JSON y datos."""
    cabecera = json.dumps(tensores, separators=(",", ":")).encode() + b" " * relleno
    return struct.pack("<Q", len(cabecera)) + cabecera + datos


def tabla_ple(filas_por_trozo, ancho, trozos, ultimo=None, metadatos=False):
    tensores, posicion = {}, 0
    for k in range(trozos):
        filas = ultimo if (ultimo is not None and k == trozos - 1) else filas_por_trozo
        tam = filas * ancho
        tensores[f"ple.shard_{k}.weight"] = {"dtype": "F8_E4M3", "shape": [filas, ancho],
                                             "data_offsets": [posicion, posicion + tam]}
        posicion += tam
    tensores["ple.weight_scale"] = {"dtype": "BF16", "shape": [], "data_offsets": [posicion, posicion + 2]}
    if metadatos:
        tensores["__metadata__"] = {"format": "pt"}
    datos = bytes((i * 37 + 11) & 0x7F for i in range(posicion)) + b"\x80\x3f"
    return tabla(tensores, datos, relleno=3)


def main():
    valida = tabla_ple(4, 8, 3, ultimo=3)
    cabecera_valida = valida[8:8 + struct.unpack("<Q", valida[:8])[0]]
    escribir_corpus("tabla/corpus_json", {
        "cabecera_tabla": cabecera_valida,
        "vacio_objeto": b"{}",
        "anidado": b'[[[["a",{"b":[1,-2,null]}]]]]',
        "numeros": b"[0,-9223372036854775808,9223372036854775807,007,1.5]",
        "escapes": b'{"a\\"b":"c\\\\d\\u0041","B":"\\n"}',
        "blancos": b" \t\n\v\f\r{ \"k\" : [ ] } ",
        "repetida": b'{"a":1,"a":2}',
        "corta": b'{"a":[1,',
    })
    escribir_corpus("tabla/corpus_tabla", {
        "tres_trozos": valida,
        "un_trozo": tabla_ple(5, 4, 1),
        "con_metadatos": tabla_ple(2, 16, 2, metadatos=True),
        "otro_tensor": tabla({"otro": {"dtype": "F32", "shape": [1], "data_offsets": [0, 4]},
                              "ple.shard_0.weight": {"dtype": "F8_E4M3", "shape": [1, 2], "data_offsets": [4, 6]},
                              "x.weight_scale": {"dtype": "BF16", "shape": [1], "data_offsets": [6, 8]}},
                             b"\0" * 8),
        "truncada": valida[:-5],
        "cabecera_corta": struct.pack("<Q", 1000) + b"{}",
    })

    # Manejador de conexión: primer byte = filas precargadas en la caché; luego lo que escribe el par.
    escribir_corpus("servicio/corpus_conexion_local", {
        "info": b"\0" + peticion(1),
        "filas": b"\0" + peticion_filas([0, 5, 299, 5, 128, 127]),
        "filas_con_cache": b"\x05" + peticion_filas([7, 3, 7, 10, 250]) + peticion(1) + peticion_filas([3]),
        "varias": b"\x02" + peticion(1) + peticion_filas([]) + peticion_filas([1, 2]) + peticion(1, cuenta=9),
        "fuera_de_tabla": b"\0" + peticion_filas([1, 300]),
        "magia": b"\0" + peticion(1, magia=b"PLE2"),
        "version": b"\0" + peticion(2, version=2),
        "operacion": b"\0" + peticion(7),
        "demasiadas": b"\0" + peticion(2, cuenta=4194305),
        "ids_incompletos": b"\0" + peticion(2, cuenta=3) + struct.pack("<I", 1),
    })

    # Respuestas del cliente: opciones (bit 0 degradar, bits 1-2 llamadas - 1), por llamada un
    # byte de cuenta y sus ids, y el flujo del par (INFO y respuestas FILAS).
    def filas_de(ids, ancho):
        return b"".join(bytes((i * 7 + j + 1) & 0xFF for j in range(ancho)) for i in ids)
    info = respuesta(1) + info_tabla(100, 4)
    escribir_corpus("cliente/corpus_respuestas", {
        "una_llamada": b"\x00" + b"\x03" + bytes([7, 3, 7]) + info + respuesta(2, 2) + filas_de([3, 7], 4),
        "fuera_y_negativos": b"\x00" + b"\x04" + bytes([1, 0xFF, 200, 1]) + info + respuesta(2, 1) + filas_de([1], 4),
        "sin_origen_y_luego": b"\x02" + b"\x01\x05" + b"\x02\x05\x06" + info + respuesta(2, 0, 6) +
                              respuesta(2, 2) + filas_de([5, 6], 4),
        "cuenta_distinta": b"\x05" + b"\x02\x01\x02" + b"\x01\x01" + info + respuesta(2, 1) + filas_de([1], 4),
        "filas_cortas": b"\x00" + b"\x02\x01\x02" + info + respuesta(2, 2) + filas_de([1], 4),
        "tres_llamadas": b"\x04" + b"\x01\x01" + b"\x01\x02" + b"\x02\x01\x02" + info +
                         respuesta(2, 1) + filas_de([1], 4) + respuesta(2, 1) + filas_de([2], 4) +
                         respuesta(2, 2) + filas_de([1, 2], 4),
        "info_rechazado": b"\x00" + b"\x01\x01" + respuesta(1) + info_tabla(100, 0),
        "info_limites": b"\x00" + b"\x01\x7f" + respuesta(1) + info_tabla(4294967296, 1048576) + respuesta(2, 1),
        "magia_mala": b"\x01" + b"\x01\x01" + info + respuesta(2, 1, magia=b"XLE1"),
        "reconexion_misma": b"\x08" + b"\x01\x02" + info + respuesta(2, 1) + filas_de([2], 4),
        "reconexion_otra_huella": b"\x08" + b"\x01\x02" + respuesta(1) + info_tabla(100, 4, huella=0x99),
        "reconexion_otro_ancho": b"\x08" + b"\x01\x02" + respuesta(1) + info_tabla(100, 8),
    })

    def argv(*args):
        return b"\0".join(a.encode() for a in args)
    escribir_corpus("agente/corpus_linea_de_ordenes", {
        "servidor": argv("zelvar-agente", "--servidor", "nodo1:7000;nodo2:7000"),
        "todo": argv("zelvar-agente", "--servidor", "h:1", "--fichero", "t.safetensors", "--socket", "/tmp/s",
                     "--filas", "1000", "--hilos-disco", "4", "--fallos-para-disco", "3", "--reintento-red", "30"),
        "limites": argv("zelvar-agente", "--fichero", "f", "--filas", "68719476737", "--hilos-disco", "0"),
        "sin_valor": argv("zelvar-agente", "--servidor"),
        "desconocida": argv("zelvar-agente", "--nada", "x"),
    })
    escribir_corpus("servidor/corpus_opciones", {
        "basica": argv("zelvar-servidor", "--fichero", "t", "--escuchar", "127.0.0.1:0"),
        "todo": argv("zelvar-servidor", "--fichero", "t", "--escuchar", "[::1]:7000", "--escuchar", "0.0.0.0:7000",
                     "--hilos", "64", "--en-memoria", "si"),
        "mala_direccion": argv("zelvar-servidor", "--fichero", "t", "--escuchar", "[::1:7000"),
        "hilos": argv("zelvar-servidor", "--fichero", "t", "--escuchar", "h:1", "--hilos", "1025"),
        "sin_fichero": argv("zelvar-servidor", "--escuchar", "h:1"),
    })
    escribir_corpus("herramienta/corpus_argumentos", {
        "crear": argv("crear", "t.safetensors", "--filas", "100", "--ancho=128", "--filas-por-trozo", "30", "--semilla", "1"),
        "crear_repetida": argv("crear", "t", "--filas=1", "--filas", "2", "--ancho", "1048577"),
        "pedir": argv("pedir", "unix:/run/zelvar/agente.sock", "0", "1", "99999", "--decodificar"),
        "pedir_id_malo": argv("pedir", "h:1", "9223372036854775808"),
        "cache_huella": argv("cache", "0123456789abcdef", "--dir", "/dev/shm"),
        "cache_fichero": argv("cache", "/dev/shm/zelvar-0123456789abcdef", "--dir"),
    })


if __name__ == "__main__":
    main()
