"""Las piezas de la flota que no necesitan red: la comprobación de cada fila que hacen los procesos
cliente y el reparto por segundos de la línea de tiempo.

ZELVAR_HERRAMIENTA es la ruta de `zelvar` (para crear la tabla con la que se contrasta la
función de filas reproducibles rehecha en numpy).
"""
import json
import os
import re
import struct
import subprocess
import tempfile
import unittest

import numpy as np

import cliente_flota as C
import linea_de_tiempo as L


def leer_tabla(ruta):
    """Las filas del fichero safetensors, trozo a trozo ("<nombre>.shard_i.weight")."""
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


class FilasEsperadas(unittest.TestCase):
    @unittest.skipUnless(os.environ.get("ZELVAR_HERRAMIENTA"), "hace falta ZELVAR_HERRAMIENTA")
    def test_coinciden_con_las_tablas_de_zelvar_crear(self):
        # Varias semillas (la 0 y una de 64 bits) y anchos; trozos de 100 filas para cruzar sus bordes.
        for semilla, ancho in [(0, 8), (11, 128), (2**64 - 1, 64)]:
            with self.subTest(semilla=semilla, ancho=ancho), tempfile.TemporaryDirectory() as d:
                ruta = os.path.join(d, "t.safetensors")
                subprocess.run([os.environ["ZELVAR_HERRAMIENTA"], "crear", ruta, "--filas", "300", "--ancho",
                                str(ancho), "--filas-por-trozo", "100", "--semilla", str(semilla)],
                               check=True, capture_output=True)
                tabla = leer_tabla(ruta)
                ids = np.array([299, 0, 100, 99, 7, 7], dtype=np.int64)
                np.testing.assert_array_equal(C.filas_esperadas(semilla, ids, ancho), tabla[ids])

    def test_ancho_que_no_es_multiplo_de_8_se_rechaza(self):
        with self.assertRaises(ValueError):
            C.filas_esperadas(1, np.array([0], dtype=np.int64), 12)


class Clasificar(unittest.TestCase):
    def test_cada_fila_recibida_cae_en_su_clase(self):
        ids = np.array([3, 4, 5, 6], dtype=np.int64)
        esperadas = C.filas_esperadas(5, ids, 16)
        otra_fila = C.filas_esperadas(5, np.array([9], dtype=np.int64), 16)[0]
        un_byte = esperadas[1].copy()
        un_byte[15] ^= 1
        cero = np.zeros(16, dtype=np.uint8)
        casos = [
            # (qué llega en cada posición, ceros anunciados, (buenas, ceros, equivocadas, sin contar))
            ("todas buenas", list(esperadas), 0, (4, 0, 0, 0)),
            ("ceros anunciados", [esperadas[0], cero, cero, esperadas[3]], 2, (2, 2, 0, 0)),
            ("un cero de más", [esperadas[0], cero, cero, esperadas[3]], 1, (2, 1, 0, 1)),
            ("ceros sin anunciar", [cero, cero, esperadas[2], esperadas[3]], 0, (2, 0, 0, 2)),
            ("un byte cambiado", [esperadas[0], un_byte, esperadas[2], esperadas[3]], 0, (3, 0, 1, 0)),
            ("fila de otro id", [otra_fila, esperadas[1], esperadas[2], esperadas[3]], 4, (3, 0, 1, 0)),
        ]
        for nombre, recibidas, anunciados, esperado in casos:
            with self.subTest(nombre):
                self.assertEqual(C.clasificar(np.array(recibidas), esperadas, anunciados), esperado)


class LineaDeTiempo(unittest.TestCase):
    def test_reparto_de_un_tramo_entre_segundos(self):
        casos = [
            ((0.5, 2.0, 10), [(0, 1 / 3), (1, 2 / 3)]),
            ((1.0, 2.0, 10), [(1, 1.0)]),
            ((8.5, 11.0, 10), [(8, 0.2), (9, 0.4)]),   # lo que pasa del final se pierde
            ((-1.0, 1.0, 10), [(0, 0.5)]),             # y lo de antes del principio
            ((3.2, 3.2, 10), [(3, 1.0)]),              # tramo vacío: entero donde se cerró
        ]
        for argumentos, esperado in casos:
            with self.subTest(argumentos):
                obtenido = L.reparto(*argumentos)
                self.assertEqual([s for s, _ in obtenido], [s for s, _ in esperado])
                for (_, a), (_, b) in zip(obtenido, esperado):
                    self.assertAlmostEqual(a, b)

    def test_tramos_de_disco_del_registro_de_un_agente(self):
        lineas = [
            (1.0, "c1", "x la red vuelve a responder tras 3 s en modo disco (0 filas leídas del disco); se deja el disco"),
            (2.0, "c1", "x 5 fallos de red seguidos: se pasa al disco local (t); la red se reintenta cada 2 s"),
            (2.5, "c2", "x 5 fallos de red seguidos: se pasa al disco local (t); la red se reintenta cada 2 s"),
            (6.0, "c1", "x la red vuelve a responder tras 4 s en modo disco (9 filas leídas del disco); se deja el disco"),
            (8.0, "c1", "x 5 fallos de red seguidos: se pasa al disco local (t); la red se reintenta cada 2 s"),
        ]
        # Una salida sin entrada no abre tramo; el que sigue abierto al final acaba en `fin`.
        self.assertEqual(L.tramos_de_disco(lineas, "c1", 10.0), [(2.0, 6.0), (8.0, 10.0)])
        self.assertEqual(L.tramos_de_disco(lineas, "c2", 10.0), [(2.5, 10.0)])

    def test_construir_suma_las_filas_de_cada_tramo_y_marca_el_disco(self):
        tramos = {"c1": [{"desde": 100.5, "t": 101.5, "filas": 100, "ceros": 40, "equivocadas": 1,
                          "ceros_sin_contar": 2, "errores": 0}]}
        lineas = [(101.2, "c1", "x 1 fallos de red seguidos: se pasa al disco local (t); la red se reintenta cada 2 s")]
        filas = L.construir(100.0, 103.0, ["c1"], tramos, [(100.1, {"c1": "A"}, {"A": 0, "B": 0}),
                                                          (101.1, {"c1": "B"}, {"A": 2048, "B": 0})],
                            lineas, [(101.9, "corte")])
        self.assertEqual([f["filas_c1"] for f in filas], [30, 30, 0])
        self.assertEqual([f["ceros_c1"] for f in filas], [20, 20, 0])
        self.assertEqual([f["equivocadas_c1"] for f in filas], [0, 3, 0])
        self.assertEqual([f["disco_c1"] for f in filas], [0, 1, 1])
        self.assertEqual([f["replica_c1"] for f in filas], ["A", "B", "-"])
        self.assertEqual([f["kb_A"] for f in filas], [0.0, 2.0, 0.0])
        self.assertEqual([f["sucesos"] for f in filas], ["", "corte", ""])


if __name__ == "__main__":
    unittest.main()
