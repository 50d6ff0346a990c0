"""Carga de libzelvar.so.0 y declaración de las funciones C que usa el paquete."""
import ctypes
import os

NOMBRE = "libzelvar.so.0"


class CuentasFilas(ctypes.Structure):
    """De dónde salió lo que recibió cada posición del destino (struct CuentasFilas)."""

    _fields_ = [
        ("de_cache", ctypes.c_uint64),
        ("del_par", ctypes.c_uint64),
        ("ceros_sin_respuesta", ctypes.c_uint64),
        ("ceros_fuera_de_tabla", ctypes.c_uint64),
    ]


def _abrir():
    """Abre la biblioteca: la ruta de ZELVAR_LIB si está puesta, si no el cargador normal."""
    ruta = os.environ.get("ZELVAR_LIB")
    buscada = ruta if ruta else NOMBRE
    try:
        # CDLL (no PyDLL): cada llamada suelta el GIL mientras dura.
        return ctypes.CDLL(buscada)
    except OSError as e:
        raise ImportError(
            f"zelvar: no se pudo cargar {buscada!r} ({e}). Instala libzelvar ({NOMBRE} donde lo "
            "encuentre el cargador: ldconfig o LD_LIBRARY_PATH) o pon en ZELVAR_LIB la ruta del "
            "fichero, p. ej. ZELVAR_LIB=build/normal/src/cliente/libzelvar.so.0"
        ) from None


def _declarar(lib):
    """Pone tipos a las funciones; ImportError si la biblioteca es anterior a las que hacen falta."""
    p, u64, i64 = ctypes.c_void_p, ctypes.c_uint64, ctypes.c_int64
    firmas = {
        "zelvar_version": (ctypes.c_char_p, []),
        "crear_cliente": (p, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]),
        "info_tabla": (ctypes.c_int, [p, ctypes.POINTER(u64), ctypes.POINTER(ctypes.c_uint32),
                                      ctypes.POINTER(ctypes.c_uint16), ctypes.POINTER(u64)]),
        "destruir_cliente": (None, [p]),
        "traer_filas": (ctypes.c_int, [p, p, u64, i64, i64, p, ctypes.c_char_p, ctypes.c_int]),
        "traer_filas_con_cuentas": (ctypes.c_int, [p, p, u64, i64, i64, p, ctypes.POINTER(CuentasFilas),
                                                   ctypes.c_char_p, ctypes.c_int]),
        "cuentas_cliente": (ctypes.c_int, [p, ctypes.POINTER(CuentasFilas)]),
    }
    for nombre, (devuelve, argumentos) in firmas.items():
        try:
            funcion = getattr(lib, nombre)
        except AttributeError:
            raise ImportError(f"zelvar: {lib._name} no exporta {nombre} (hace falta libzelvar 0.2 o posterior)") from None
        funcion.restype = devuelve
        funcion.argtypes = argumentos
    return lib


lib = _declarar(_abrir())
