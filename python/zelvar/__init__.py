"""zelvar: filas de la tabla PLE para los procesos de una máquina, desde Python.

Envoltorio sobre libzelvar.so.0 (ctypes). La biblioteca se busca con el cargador normal, o en la
ruta de la variable ZELVAR_LIB.

    import zelvar
    with zelvar.Cliente("unix:/run/zelvar/agente.sock") as c:
        filas = c.traer([7, 3, 7])             # uint8, forma (3, c.ancho)
        valores = c.traer_decodificado([7])    # float32
"""
from ._biblioteca import lib as _lib
from .cliente import Cliente, Error, FilasSinRespuesta


def version_biblioteca():
    """Versión de la libzelvar cargada ("mayor.menor.parche")."""
    return _lib.zelvar_version().decode()


__all__ = ["Cliente", "Error", "FilasSinRespuesta", "version_biblioteca"]
__version__ = "0.2.0"
