"""El Cliente de zelvar: filas de la tabla PLE en arrays de numpy."""
import ctypes
import operator
import os
import threading
import weakref

import numpy as np

from ._biblioteca import CuentasFilas, lib
from ._decodificar import bf16_a_float, tabla_escalada

_TAM_ERROR = 1024
_INT64_MAX = 2**63 - 1


class Error(Exception):
    """Fallo de libzelvar; el texto es el motivo que da la biblioteca."""


class FilasSinRespuesta(Error):
    """Modo estricto: alguna fila quedó a cero porque nadie la entregó (modo degradado).

    `cuantas` es el número de posiciones afectadas y `filas` el destino, con esos ceros.
    """

    def __init__(self, cuantas, filas):
        super().__init__(f"{cuantas} filas sin respuesta (a cero en modo degradado)")
        self.cuantas = cuantas
        self.filas = filas


# Los Clientes vivos, para rehacer sus cerrojos en el hijo de un fork(): un hilo del padre que
# tuviera el suyo cogido no existe en el hijo.
_vivos = weakref.WeakSet()


def _tras_fork_en_hijo():
    for cliente in list(_vivos):
        cliente._cerrojo = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_tras_fork_en_hijo)


class Cliente:
    """Conexión con el agente local ("unix:<ruta>") o con un servidor ("host:puerto", "[v6]:puerto").

    `direccion` admite varias direcciones separadas por ';', que se prueban en orden. Con
    `estricto=True`, `traer` lanza FilasSinRespuesta en vez de devolver filas a cero cuando el par
    no contesta (el funcionamiento degradado de la biblioteca); cada llamada puede cambiarlo.

    Un Cliente atiende sus llamadas de una en una (las serializa), aunque vengan de varios hilos.
    Los hilos que quieran pedir en paralelo deben crear cada uno su propio Cliente; todos
    comparten la caché de la máquina. Cada llamada a la biblioteca suelta el GIL.
    Tras fork(), el hijo puede seguir usando los Clientes del padre: abre su propia conexión.
    Se usa como gestor de contexto (`with zelvar.Cliente(...) as c:`) o se cierra con `cerrar()`.

    Atributos: `filas` (filas de la tabla), `ancho` (bytes por fila), `escala` (el factor BF16
    como float), `escala_bits` (sus 16 bits), `huella` (int de 64 bits) y
    `ultimas_filas_con_ceros` (posiciones que la última llamada a `traer` dejó a cero porque
    nadie las entregó).
    """

    def __init__(self, direccion, estricto=False):
        self._puntero = None
        self._cerrojo = threading.Lock()
        self._error = ctypes.create_string_buffer(_TAM_ERROR)
        self._cuentas = CuentasFilas()
        self.estricto = bool(estricto)
        self.ultimas_filas_con_ceros = 0
        puntero = lib.crear_cliente(os.fsencode(direccion), self._error, _TAM_ERROR)
        if not puntero:
            raise Error(self._texto_error())
        self._puntero = puntero
        filas, ancho = ctypes.c_uint64(), ctypes.c_uint32()
        escala, huella = ctypes.c_uint16(), ctypes.c_uint64()
        lib.info_tabla(puntero, ctypes.byref(filas), ctypes.byref(ancho), ctypes.byref(escala), ctypes.byref(huella))
        self.filas = filas.value
        self.ancho = ancho.value
        self.escala_bits = escala.value
        self.escala = float(bf16_a_float(escala.value))
        self.huella = huella.value
        self._tablas = {}
        _vivos.add(self)

    def _texto_error(self):
        return self._error.value.decode("utf-8", "replace")

    def _vivo(self):
        if not self._puntero:
            raise Error("el Cliente está cerrado")
        return self._puntero

    def cerrar(self):
        """Cierra la conexión y libera el Cliente; se puede llamar más de una vez."""
        with self._cerrojo:
            puntero, self._puntero = self._puntero, None
            if puntero:
                lib.destruir_cliente(puntero)
        _vivos.discard(self)

    def __enter__(self):
        return self

    def __exit__(self, *excepcion):
        self.cerrar()

    def __del__(self):
        if getattr(self, "_puntero", None):
            lib.destruir_cliente(self._puntero)
            self._puntero = None

    def __repr__(self):
        estado = "cerrado" if not self._puntero else f"{self.filas} filas de {self.ancho} B"
        return f"<zelvar.Cliente tabla {self.huella:016x}: {estado}>"

    @staticmethod
    def _ids(ids):
        """Los ids como array int64 contiguo de una dimensión, sin copiar si ya lo es."""
        if isinstance(ids, np.ndarray) and ids.dtype == np.int64 and ids.ndim == 1 and ids.flags.c_contiguous:
            return ids
        a = np.asarray(ids)
        if a.ndim != 1:
            raise ValueError(f"ids debe tener una dimensión (tiene {a.ndim})")
        if a.size == 0:
            return np.empty(0, dtype=np.int64)
        if a.dtype.kind not in "iu":
            raise TypeError(f"ids debe ser de enteros (es {a.dtype})")
        if a.dtype == np.uint64 and a.max() > np.uint64(_INT64_MAX):  # sin pasar por float64
            raise ValueError("hay ids mayores que 2^63 - 1")
        return np.ascontiguousarray(a, dtype=np.int64)

    def _destino(self, destino, forma):
        if destino is None:
            return np.empty(forma, dtype=np.uint8)
        if not isinstance(destino, np.ndarray):
            raise ValueError("destino debe ser un numpy.ndarray")
        if destino.dtype != np.uint8:
            raise ValueError(f"destino debe ser uint8 (es {destino.dtype})")
        if destino.shape != forma:
            raise ValueError(f"destino debe tener forma {forma} (tiene {destino.shape})")
        if not destino.flags.c_contiguous:
            raise ValueError("destino debe ser C-contiguo")
        if not destino.flags.writeable:
            raise ValueError("destino es de solo lectura")
        return destino

    def traer(self, ids, destino=None, desde=0, hasta=None, estricto=None):
        """Trae las filas de `ids` y las devuelve en un array uint8 de forma (len(ids), ancho).

        `ids`: enteros en cualquier orden y con repeticiones (se convierten una vez a int64
        contiguo; no se copian si ya lo son). Solo se traen los ids con desde <= id <
        min(hasta, filas); las demás filas salen a cero. Con `destino` (uint8, C-contiguo,
        escribible, de esa forma) se llena en su sitio y se devuelve; si no vale, ValueError antes
        de pedir nada. Lanza Error con el motivo de la biblioteca si la petición falla, y
        FilasSinRespuesta si es estricta (`estricto`, o el del Cliente si es None) y alguna fila
        quedó a cero por falta de respuesta. `ultimas_filas_con_ceros` cuenta esas filas.
        """
        ids = self._ids(ids)
        destino = self._destino(destino, (ids.shape[0], self.ancho))
        # Los límites se recortan al rango de int64 (ctypes truncaría en silencio).
        desde = min(max(operator.index(desde), 0), _INT64_MAX)
        hasta = _INT64_MAX if hasta is None else min(max(operator.index(hasta), 0), _INT64_MAX)
        with self._cerrojo:
            puntero = self._vivo()
            r = lib.traer_filas_con_cuentas(puntero, ids.ctypes.data, ids.shape[0], desde, hasta,
                                            destino.ctypes.data, ctypes.byref(self._cuentas), self._error,
                                            _TAM_ERROR)
            ceros = self._cuentas.ceros_sin_respuesta
            self.ultimas_filas_con_ceros = ceros
            if r != 0:
                raise Error(self._texto_error())
        if ceros and (self.estricto if estricto is None else estricto):
            raise FilasSinRespuesta(ceros, destino)
        return destino

    def traer_decodificado(self, ids, dtype=np.float32, desde=0, hasta=None, estricto=None):
        """Como `traer`, pero cada byte F8_E4M3 multiplicado por la escala BF16 de la tabla.

        El producto se hace en float32 (igual que `zelvar pedir --decodificar`) y luego se
        convierte a `dtype` (un tipo real de numpy). Devuelve un array de forma (len(ids), ancho).
        """
        dtype = np.dtype(dtype)
        if dtype.kind != "f":
            raise ValueError(f"dtype debe ser un tipo real (es {dtype})")
        tabla = self._tablas.get(dtype)
        if tabla is None:
            tabla = self._tablas[dtype] = tabla_escalada(self.escala_bits, dtype)
        return np.take(tabla, self.traer(ids, desde=desde, hasta=hasta, estricto=estricto))

    def cuentas(self):
        """Sumas de las cuentas de todas las peticiones del Cliente (en el hijo de un fork, desde él).

        Devuelve un dict con de_cache, del_par, ceros_sin_respuesta y ceros_fuera_de_tabla.
        """
        cuentas = CuentasFilas()
        with self._cerrojo:
            if lib.cuentas_cliente(self._vivo(), ctypes.byref(cuentas)) != 0:
                raise Error("cuentas_cliente falló")
        return {nombre: getattr(cuentas, nombre) for nombre, _ in CuentasFilas._fields_}
