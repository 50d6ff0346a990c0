"""Pruebas del paquete zelvar contra un agente y un servidor reales."""
import ctypes
import os
import select
import signal
import subprocess
import threading

import numpy as np
import pytest

import zelvar
from conftest import FILAS, ANCHO, zelvar_bin

ESPERA_HIJO = 60.0  # segundos; solo para no colgarse si el hijo se bloquea


def test_identidad_de_la_tabla(direccion, tabla):
    info = subprocess.run([zelvar_bin(), "info", tabla[0]], check=True, capture_output=True, text=True).stdout
    with zelvar.Cliente(direccion) as c:
        assert (c.filas, c.ancho) == (FILAS, ANCHO)
        assert f"huella: {c.huella:016x}" in info
        assert f"escala: 0x{c.escala_bits:04x} ({c.escala:g})" in info
        assert c.escala == np.array([c.escala_bits << 16], np.uint32).view(np.float32)[0]


@pytest.mark.parametrize("ids", [
    pytest.param(np.random.default_rng(11).integers(0, FILAS, 500), id="al-azar"),
    pytest.param([5, 999, 5, 0, 5, 300, 299, 0], id="repetidos-y-bordes-de-trozo"),
    pytest.param([], id="vacia"),
    pytest.param(np.arange(10, dtype=np.int32)[::-1], id="int32-al-reves"),
    pytest.param(np.arange(0, 40, 2, dtype=np.uint64).reshape(4, 5)[:, 1], id="uint64-no-contiguo"),
])
def test_filas_iguales_a_las_del_fichero(direccion, tabla, ids):
    with zelvar.Cliente(direccion) as c:
        for _ in range(2):  # la segunda vez, de la caché (con el agente)
            filas = c.traer(ids)
            assert filas.dtype == np.uint8 and filas.shape == (len(ids), ANCHO)
            np.testing.assert_array_equal(filas, tabla[1][np.asarray(ids, dtype=np.int64)])
        assert c.ultimas_filas_con_ceros == 0


def test_fuera_de_rango_a_cero(agente, tabla):
    ids = np.array([-1, 3, FILAS, 2**62, 7, 8], dtype=np.int64)
    with zelvar.Cliente(agente) as c:
        filas = c.traer(ids, desde=3, hasta=8)
        esperado = np.zeros((len(ids), ANCHO), np.uint8)
        esperado[[1, 4]] = tabla[1][[3, 7]]
        np.testing.assert_array_equal(filas, esperado)
        # Límites fuera de int64: se recortan, no se truncan.
        np.testing.assert_array_equal(c.traer([3, 7], desde=-2**70, hasta=2**64), tabla[1][[3, 7]])
        assert not c.traer([3, 7], desde=2**64).any()
        with pytest.raises(TypeError):
            c.traer([3], hasta=5.0)
        antes = c.cuentas()
        c.traer(ids)
        despues = c.cuentas()
        assert despues["ceros_fuera_de_tabla"] - antes["ceros_fuera_de_tabla"] == 3
        assert sum(despues.values()) - sum(antes.values()) == len(ids)


def test_ids_que_no_valen(agente):
    with zelvar.Cliente(agente) as c:
        for ids, excepcion in [([1.5, 2.0], TypeError), ([[1, 2]], ValueError),
                               (np.array([2**63], np.uint64), ValueError)]:
            with pytest.raises(excepcion):
                c.traer(ids)


def test_destino_en_su_sitio(agente, tabla):
    ids = np.array([4, 1, 4, 900], dtype=np.int64)
    destino = np.full((4, ANCHO), 0xAA, dtype=np.uint8)
    direccion_antes = destino.ctypes.data
    with zelvar.Cliente(agente) as c:
        devuelto = c.traer(ids, destino=destino)
        assert devuelto is destino and destino.ctypes.data == direccion_antes
        np.testing.assert_array_equal(destino, tabla[1][ids])
        # Sin copia de los ids ya int64 contiguos: el C recibe la misma memoria.
        assert c._ids(ids) is ids

        solo_lectura = np.zeros((4, ANCHO), np.uint8)
        solo_lectura.flags.writeable = False
        malos = {
            "forma": np.zeros((4, ANCHO + 1), np.uint8),
            "filas": np.zeros((5, ANCHO), np.uint8),
            "plano": np.zeros(4 * ANCHO, np.uint8),
            "dtype": np.zeros((4, ANCHO), np.int8),
            "no-contiguo": np.zeros((8, ANCHO), np.uint8)[::2],
            "fortran": np.asfortranarray(np.zeros((4, ANCHO), np.uint8)),
            "solo-lectura": solo_lectura,
            "lista": [[0] * ANCHO] * 4,
        }
        antes = c.cuentas()
        for nombre, malo in malos.items():
            copia = np.array(malo, copy=True)
            with pytest.raises(ValueError):
                c.traer(ids, destino=malo)
            np.testing.assert_array_equal(np.asarray(malo), copia, err_msg=nombre)
        assert c.cuentas() == antes, "un destino malo no debe llegar a la biblioteca"


def _decodificado_de_la_herramienta(direccion, ids):
    salida = subprocess.run([zelvar_bin(), "pedir", direccion, *map(str, ids), "--decodificar"],
                            check=True, capture_output=True, text=True).stdout.splitlines()
    return [linea.split(": ", 1)[1].split(" ") for linea in salida[1:]]


def test_decodificado_igual_que_la_herramienta(direccion, tabla):
    ids = [0, 1, 2, 3, 17, 999]  # las filas 0 a 3 tienen los 256 bytes
    assert set(tabla[1][:4].ravel()) == set(range(256))
    textos = _decodificado_de_la_herramienta(direccion, ids)
    with zelvar.Cliente(direccion) as c:
        valores = c.traer_decodificado(ids)
        assert valores.dtype == np.float32 and valores.shape == (len(ids), ANCHO)
        # La herramienta imprime el float32 pasado a double con el "%g" de C, que pone el signo
        # también a los NaN (Python no lo hace).
        def como_c(v):
            return ("-nan" if np.signbit(v) else "nan") if np.isnan(v) else "%g" % float(v)

        assert [[como_c(v) for v in fila] for fila in valores] == textos
        # Bit a bit frente al producto en float32 de cada valor F8 (NaN: 0x7F y 0xFF).
        bytes_ = tabla[1][ids]
        nan = (bytes_ & 0x7F) == 0x7F
        assert np.isnan(valores[nan]).all() and not np.isnan(valores[~nan]).any()
        doble = c.traer_decodificado(ids, dtype=np.float64)
        assert doble.dtype == np.float64
        np.testing.assert_array_equal(doble, valores.astype(np.float64))
        with pytest.raises(ValueError):
            c.traer_decodificado(ids, dtype=np.int32)


def test_decodificado_de_cada_byte(agente, tabla):
    """Cada uno de los 256 bytes, decodificado a mano desde sus campos, por la escala."""
    with zelvar.Cliente(agente) as c:
        valores = c.traer_decodificado([0, 1, 2, 3]).ravel()
        escala = np.float32(c.escala)
    for b in range(256):
        s, e, m = b >> 7, (b >> 3) & 0xF, b & 7
        if e == 0xF and m == 7:
            assert np.isnan(valores[b]), b
            continue
        magnitud = (m / 8) * 2.0**-6 if e == 0 else (1 + m / 8) * 2.0**(e - 7)
        assert valores[b] == np.float32((-1) ** s * magnitud) * escala, b


@pytest.mark.parametrize("sitio", ["unix:{tmp}/no-hay.sock", "127.0.0.1:1", "", "unix:{tmp}/a;127.0.0.1:1"])
def test_direccion_inalcanzable(tmp_path, sitio):
    sitio = sitio.format(tmp=tmp_path)
    herramienta = subprocess.run([zelvar_bin(), "pedir", sitio, "0"], capture_output=True, text=True)
    if sitio:
        assert herramienta.returncode != 0
    with pytest.raises(zelvar.Error) as fallo:
        zelvar.Cliente(sitio)
    assert type(fallo.value) is zelvar.Error
    if sitio:
        assert herramienta.stderr == f"zelvar pedir: {fallo.value}\n"
    else:
        assert str(fallo.value) == "dirección vacía"


def test_cliente_cerrado(agente):
    c = zelvar.Cliente(agente)
    c.cerrar()
    c.cerrar()
    with pytest.raises(zelvar.Error, match="cerrado"):
        c.traer([1])


def test_ceros_degradados_y_estricto(agente_propio, tabla):
    proceso, direccion = agente_propio
    estricto = zelvar.Cliente(direccion, estricto=True)
    with zelvar.Cliente(direccion) as c, estricto:
        np.testing.assert_array_equal(c.traer([1, 2]), tabla[1][[1, 2]])
        proceso.terminate()
        proceso.wait(timeout=10)
        # 1 y 2 siguen en la caché; 10, 11 y 10 otra vez no las da nadie; 5000 está fuera.
        ids = [1, 10, 2, 11, 10, 5000]
        filas = c.traer(ids)
        assert c.ultimas_filas_con_ceros == 3
        np.testing.assert_array_equal(filas[[0, 2]], tabla[1][[1, 2]])
        assert not filas[[1, 3, 4, 5]].any()
        assert c.cuentas()["ceros_sin_respuesta"] == 3

        with pytest.raises(zelvar.FilasSinRespuesta) as fallo:
            c.traer(ids, estricto=True)
        assert fallo.value.cuantas == 3 and c.ultimas_filas_con_ceros == 3
        with pytest.raises(zelvar.FilasSinRespuesta):
            estricto.traer([12])
        np.testing.assert_array_equal(estricto.traer([1, 2]), tabla[1][[1, 2]])
        assert estricto.ultimas_filas_con_ceros == 0
        assert not estricto.traer([12], estricto=False).any()
        # Una llamada que sí se contesta entera pone la cuenta a cero.
        c.traer([1])
        assert c.ultimas_filas_con_ceros == 0


def test_hijo_tras_fork(direccion, tabla):
    c = zelvar.Cliente(direccion)
    np.testing.assert_array_equal(c.traer([1, 2, 3]), tabla[1][[1, 2, 3]])  # conexión abierta
    # Otro hilo pidiendo a la vez que el fork (el cerrojo del Cliente puede estar cogido).
    parar = threading.Event()

    def pedir():
        while not parar.is_set():
            c.traer([4, 5])

    hilo = threading.Thread(target=pedir)
    hilo.start()
    lectura, escritura = os.pipe()
    pid = os.fork()
    if pid == 0:
        estado = 1
        try:
            os.close(lectura)
            ids = np.arange(FILAS - 1, 600, -7)
            bien = np.array_equal(c.traer(ids), tabla[1][ids]) and c.cuentas()["ceros_sin_respuesta"] == 0
            os.write(escritura, b"bien" if bien else b"mal")
            estado = 0
        finally:
            os._exit(estado)
    os.close(escritura)
    # Un hijo bloqueado (un cerrojo heredado cogido) no debe colgar las pruebas.
    listos, _, _ = select.select([lectura], [], [], ESPERA_HIJO)
    if not listos:
        os.kill(pid, signal.SIGKILL)
    with os.fdopen(lectura, "rb") as f:
        respuesta = f.read() if listos else b"el hijo no contesta"
    _, estado = os.waitpid(pid, 0)
    parar.set()
    hilo.join()
    assert respuesta == b"bien" and os.waitstatus_to_exitcode(estado) == 0
    # El padre sigue con su conexión.
    np.testing.assert_array_equal(c.traer([6, 900]), tabla[1][[6, 900]])
    c.cerrar()


@pytest.mark.parametrize("compartido", [False, True], ids=["un-cliente-por-hilo", "cliente-compartido"])
def test_dos_hilos_avanzan_a_la_vez(direccion, tabla, compartido):
    """Cada hilo sigue pidiendo hasta ver que el otro también ha avanzado."""
    minimo, tope = 20, 100000
    hechas = [0, 0]
    errores = []
    comun = zelvar.Cliente(direccion) if compartido else None

    def trabajar(k):
        rng = np.random.default_rng(k)
        destino = np.empty((256, ANCHO), np.uint8)
        try:
            c = comun or zelvar.Cliente(direccion)
            while hechas[k] < tope and (hechas[k] < minimo or hechas[1 - k] < minimo):
                ids = rng.integers(0, FILAS, 256)
                c.traer(ids, destino=destino)
                if not np.array_equal(destino, tabla[1][ids]):
                    errores.append(f"hilo {k}: filas equivocadas")
                    return
                hechas[k] += 1
        except Exception as e:  # se informa en el hilo principal
            errores.append(f"hilo {k}: {e!r}")

    hilos = [threading.Thread(target=trabajar, args=(k,)) for k in (0, 1)]
    for h in hilos:
        h.start()
    for h in hilos:
        h.join()
    assert not errores
    assert min(hechas) >= minimo and max(hechas) < tope


def test_la_llamada_suelta_el_gil():
    """ctypes.CDLL, no PyDLL: cada llamada C suelta el GIL."""
    from zelvar import _biblioteca
    assert type(_biblioteca.lib) is ctypes.CDLL
    assert not _biblioteca.lib.traer_filas_con_cuentas._flags_ & ctypes._FUNCFLAG_PYTHONAPI


def test_importar_sin_biblioteca(tmp_path):
    import sys
    codigo = "import zelvar"
    r = subprocess.run([sys.executable, "-c", codigo], capture_output=True, text=True,
                       cwd=os.path.join(os.path.dirname(__file__), ".."),
                       env=dict(os.environ, ZELVAR_LIB=str(tmp_path / "libzelvar.so.0")))
    assert r.returncode != 0
    assert "ImportError" in r.stderr and str(tmp_path / "libzelvar.so.0") in r.stderr and "ZELVAR_LIB" in r.stderr
