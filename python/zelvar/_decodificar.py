"""Decodificación F8_E4M3 por la escala BF16, con una tabla de 256 entradas."""
import numpy as np


def _f8_e4m3():
    """Los 256 valores F8_E4M3 en float32 (0x7F y 0xFF son NaN positivos)."""
    v = np.arange(256, dtype=np.uint32)
    exponente = ((v >> 3) & 0x0F).astype(np.int32)
    mantisa = (v & 0x07).astype(np.float32)
    # Subnormal: 0.mmm × 2^-6; normal: 1.mmm × 2^(e-7). Las dos son exactas en float32.
    magnitud = np.where(exponente == 0,
                        np.ldexp(mantisa, -9),
                        np.ldexp(np.float32(8) + mantisa, exponente - 10)).astype(np.float32)
    valores = np.where((v & 0x80) != 0, -magnitud, magnitud).astype(np.float32)
    valores[(exponente == 0x0F) & ((v & 0x07) == 0x07)] = np.float32("nan")
    return valores


F8_E4M3 = _f8_e4m3()
F8_E4M3.flags.writeable = False


def bf16_a_float(bits):
    """El float32 cuyos 16 bits altos son `bits` (BF16)."""
    return np.array([(int(bits) & 0xFFFF) << 16], dtype=np.uint32).view(np.float32)[0]


def tabla_escalada(escala_bits, dtype):
    """Los 256 valores por la escala, multiplicados en float32 y luego convertidos a `dtype`."""
    tabla = F8_E4M3 * bf16_a_float(escala_bits)
    return tabla.astype(dtype)
