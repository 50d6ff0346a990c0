"""Fixtures: una tabla pequeña hecha con `zelvar crear`, un agente solo-fichero y un servidor reales.

ZELVAR_BIN es la carpeta de compilación con agente/, servidor/ y herramienta/ (por omisión, los
programas se buscan en el PATH) y ZELVAR_LIB la ruta de libzelvar.so.0.
"""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

FILAS, ANCHO, POR_TROZO, SEMILLA = 1000, 64, 300, 7
ESPERA_ARRANQUE = 20.0  # segundos; solo acota la espera de un arranque que nunca llega


def programa(subcarpeta, nombre):
    carpeta = os.environ.get("ZELVAR_BIN")
    ruta = os.path.join(carpeta, subcarpeta, nombre) if carpeta else shutil.which(nombre)
    if not ruta or not os.access(ruta, os.X_OK):
        pytest.fail(f"no se encuentra {nombre} (pon ZELVAR_BIN en la carpeta de compilación)")
    return os.path.abspath(ruta)


def zelvar_bin():
    return programa("herramienta", "zelvar")


def leer_tabla(ruta):
    """Las filas del fichero safetensors, leídas con numpy de cada trozo "<nombre>.shard_i.weight"."""
    with open(ruta, "rb") as f:
        (n,) = struct.unpack("<Q", f.read(8))
        cabecera = json.loads(f.read(n))
    datos = np.fromfile(ruta, dtype=np.uint8, offset=8 + n)
    trozos = {}
    for nombre, tensor in cabecera.items():
        m = re.fullmatch(r".*\.shard_(\d+)\.weight", nombre)
        if m:
            a, b = tensor["data_offsets"]
            trozos[int(m.group(1))] = datos[a:b].reshape(tensor["shape"])
    return np.concatenate([trozos[i] for i in sorted(trozos)])


def esperar(condicion, proceso, que):
    limite = time.monotonic() + ESPERA_ARRANQUE
    while not condicion():
        if proceso.poll() is not None:
            pytest.fail(f"{que} terminó al arrancar con estado {proceso.returncode}")
        if time.monotonic() > limite:
            pytest.fail(f"{que} no arrancó")
        time.sleep(0.02)


def parar(proceso):
    if proceso.poll() is None:
        proceso.send_signal(signal.SIGTERM)
        try:
            proceso.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proceso.kill()
            proceso.wait()


@pytest.fixture(scope="session")
def tabla(tmp_path_factory):
    """Ruta de la tabla y sus filas. Las filas 0 a 3 se reescriben con los 256 valores de byte
    (las filas de muestra no tienen NaN), para que cada valor F8 pase por la red y la caché."""
    ruta = str(tmp_path_factory.mktemp("tabla") / "ple.safetensors")
    subprocess.run([zelvar_bin(), "crear", ruta, "--filas", str(FILAS), "--ancho", str(ANCHO),
                    "--filas-por-trozo", str(POR_TROZO), "--semilla", str(SEMILLA)],
                   check=True, capture_output=True)
    with open(ruta, "r+b") as f:
        (n,) = struct.unpack("<Q", f.read(8))
        f.seek(8 + n)
        f.write(bytes(range(256)))
    filas = leer_tabla(ruta)
    assert filas.shape == (FILAS, ANCHO)
    return ruta, filas


def arrancar_agente(ruta_tabla, carpeta):
    """Agente solo-fichero con socket y caché en `carpeta`; devuelve (proceso, dirección)."""
    socket = os.path.join(carpeta, "agente.sock")
    entorno = dict(os.environ, ZELVAR_DIR_CACHE=carpeta)
    with open(os.path.join(carpeta, "agente.log"), "ab") as registro:
        proceso = subprocess.Popen([programa("agente", "zelvar-agente"), "--fichero", ruta_tabla,
                                    "--socket", socket, "--filas", "4096"],
                                   stdout=registro, stderr=subprocess.STDOUT, env=entorno)
    esperar(lambda: os.path.exists(socket), proceso, "el agente")
    return proceso, "unix:" + socket


@pytest.fixture(scope="session")
def carpeta_cache(tmp_path_factory):
    """Carpeta de la caché compartida y de los sockets; los clientes la leen de ZELVAR_DIR_CACHE."""
    carpeta = str(tmp_path_factory.mktemp("cache"))
    os.environ["ZELVAR_DIR_CACHE"] = carpeta
    return carpeta


@pytest.fixture(scope="session")
def agente(tabla, carpeta_cache):
    proceso, direccion = arrancar_agente(tabla[0], carpeta_cache)
    yield direccion
    parar(proceso)


@pytest.fixture
def agente_propio(tabla, tmp_path, monkeypatch):
    """Un agente solo para una prueba (que lo puede parar), con su propia caché."""
    monkeypatch.setenv("ZELVAR_DIR_CACHE", str(tmp_path))
    proceso, direccion = arrancar_agente(tabla[0], str(tmp_path))
    yield proceso, direccion
    parar(proceso)


@pytest.fixture(scope="session")
def servidor(tabla, tmp_path_factory):
    registro_ruta = tmp_path_factory.mktemp("servidor") / "servidor.log"
    with open(registro_ruta, "wb") as registro:
        proceso = subprocess.Popen([programa("servidor", "zelvar-servidor"), "--fichero", tabla[0],
                                    "--escuchar", "127.0.0.1:0", "--hilos", "2"],
                                   stdout=registro, stderr=subprocess.STDOUT)
    patron = re.compile(rb"escuchando en (127\.0\.0\.1:\d+)")
    esperar(lambda: patron.search(registro_ruta.read_bytes()), proceso, "el servidor")
    yield patron.search(registro_ruta.read_bytes()).group(1).decode()
    parar(proceso)


@pytest.fixture(params=["agente", "servidor"])
def direccion(request):
    """La dirección del agente local o la del servidor TCP."""
    return request.getfixturevalue(request.param)
