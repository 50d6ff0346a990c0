#!/usr/bin/env python3
"""Escenarios de fallo de la flota de zelvar en espacios de nombres de red.

Cada escenario monta la flota (flota.py), pone carga con los procesos cliente (que comprueban
cada fila recibida), provoca su fallo, espera a que la flota se recupere y desmonta todo aunque
algo falle. Escribe en la carpeta de resultados, por escenario, NOMBRE.csv y NOMBRE.png (la
línea de tiempo), NOMBRE.json (las cifras) y los registros de los programas en NOMBRE/.

Uso: escenarios.py --bin build/normal/src --lib build/normal/src/cliente/libzelvar.so.0
                   [--resultados build/cluster] [ESCENARIO ...]
Sin escenarios, los pasa todos. Sale con 0 si todo pasa, 1 si algo falla y 77 si la máquina no
permite montar la flota (sin root o sin espacios de red): la prueba queda saltada.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import flota as F  # noqa: E402
import linea_de_tiempo as L  # noqa: E402

SALTADA = 77
CLIENTES_POR_MAQUINA = 3
POR_LLAMADA = 2048
LLAMADAS_POR_SEGUNDO = 1.5
MENSAJE_DEGRADADO = "se sigue con ceros en la PLE"
MBIT_LIMITE = 2


class Escenario:
    """Lo que hace y mide un escenario: sucesos con su hora, fallos y cifras."""

    def __init__(self, nombre, flota):
        self.nombre = nombre
        self.flota = flota
        self.t0 = time.monotonic()
        self.sucesos = []
        self.fallos = []
        self.medidas = {}
        self.vigia = None

    def marcar(self, texto):
        t = time.monotonic()
        self.sucesos.append((t, texto))
        print(f"  [{t - self.t0:6.1f} s] {texto}", flush=True)
        return t

    def comprobar(self, condicion, texto):
        if not condicion:
            self.fallos.append(texto)
            print(f"  FALLO: {texto}", flush=True)
        return condicion

    def esperar(self, condicion, plazo, texto):
        """Espera la condición; si no llega en `plazo` s (una cota holgada), es un fallo."""
        return self.comprobar(F.esperar(condicion, plazo, 0.25), f"{texto} (no llegó en {plazo:.0f} s)")

    # --- estado observado ------------------------------------------------------------------
    def tramos(self, maquina):
        return L.leer_tramos(self.flota.salidas.get(maquina, []))

    def todos_en(self, replica, maquinas=tuple(F.CLIENTES)):
        return all(self.flota.replicas_en_uso(m) == replica for m in maquinas)

    def sirve_bien_desde(self, maquina, t):
        """Cada proceso de `maquina` cerró tras `t` un segundo con filas y ninguna a cero."""
        for ruta in self.flota.salidas.get(maquina, []):
            tramos = [x for x in L.leer_tramos([ruta]) if x["t"] > t]
            if not any(x["filas"] > 0 and x["ceros"] == 0 for x in tramos):
                return False
        return True

    def ceros_desde(self, maquina, t):
        return sum(x["ceros"] for x in self.tramos(maquina) if x["t"] > t)

    def linea_de_agente(self, maquina, texto, desde):
        return any(m == maquina and texto in linea and t >= desde for t, m, linea in self.vigia.lineas)

    def primera_buena(self, maquina, desde):
        """Hora del primer segundo de `maquina` tras `desde` en que todos sus procesos ya
        recibían filas sin ceros."""
        horas = []
        for ruta in self.flota.salidas.get(maquina, []):
            buenos = [x["t"] for x in L.leer_tramos([ruta]) if x["t"] > desde and x["filas"] > 0 and x["ceros"] == 0]
            if not buenos:
                return None
            horas.append(min(buenos))
        return max(horas) if horas else None

    def medir_conmutacion(self, clave, desde, replica):
        """Segundos desde `desde` hasta que cada agente tiene su conexión solo con `replica`."""
        for m in F.CLIENTES:
            t = self.vigia.primera(lambda r, m=m: r[m] == replica, desde)
            self.medidas.setdefault(clave, {})[m] = None if t is None else round(t - desde, 1)

    def medir_estancia_en_b(self, desde):
        """Segundos que cada agente pasó conectado a B (de la primera muestra en B a la primera
        de vuelta en A), para verla junto a la regla de los 30 s, y la cota de la conmutación
        según los plazos configurados: el intercambio (2 × ZELVAR_ESPERA_MS), la espera de 5 s
        antes de reconectar y la conexión fallida con A (ZELVAR_CONEXION_MS)."""
        for m in F.CLIENTES:
            en_b = self.vigia.primera(lambda r, m=m: r[m] == "B", desde)
            en_a = None if en_b is None else self.vigia.primera(lambda r, m=m: r[m] == "A", en_b)
            self.medidas.setdefault("en_B_s", {})[m] = None if en_a is None else round(en_a - en_b, 1)
        self.medidas["cota_conmutacion_s"] = round(
            2 * int(F.ENTORNO_AGENTE["ZELVAR_ESPERA_MS"]) / 1000 + 5 + int(F.ENTORNO_AGENTE["ZELVAR_CONEXION_MS"]) / 1000, 2)


def levantar(flota, agentes):
    """Servidores A y B, los agentes con su configuración y la carga en cada máquina cliente."""
    for nombre in F.SERVIDORES:
        flota.arrancar_servidor(nombre)
    for maquina, opciones in agentes.items():
        flota.arrancar_agente(maquina, **opciones)
    for maquina in agentes:
        flota.arrancar_clientes(maquina, CLIENTES_POR_MAQUINA, POR_LLAMADA, LLAMADAS_POR_SEGUNDO)


def arranque_comun(e, agentes):
    levantar(e.flota, agentes)
    e.esperar(lambda: e.todos_en("A"), 15, "los agentes empiezan conectados a A")
    e.esperar(lambda: all(e.sirve_bien_desde(m, e.t0) for m in F.CLIENTES), 20,
              "los procesos reciben filas al empezar")
    time.sleep(2)


# --- los cinco escenarios --------------------------------------------------------------------

def enlace_cae(e):
    """El enlace de A calla con carga: los agentes pasan a B y vuelven a A (regla de 30 s)."""
    arranque_comun(e, {"c1": {}, "c2": {}})
    t_caida = e.marcar("cae el enlace de A")
    e.flota.enlace("A", False)
    e.esperar(lambda: e.todos_en("B"), 25, "los agentes pasan a B")
    time.sleep(2)
    t_vuelta = e.marcar("vuelve el enlace de A")
    e.flota.enlace("A", True)
    e.esperar(lambda: e.todos_en("A"), 45, "los agentes vuelven a A")
    t_en_a = time.monotonic()
    e.esperar(lambda: all(e.sirve_bien_desde(m, t_en_a) for m in F.CLIENTES), 15,
              "los procesos reciben filas de nuevo por A")
    e.medir_conmutacion("conmutacion_s", t_caida, "B")
    e.medir_conmutacion("vuelta_s", t_vuelta, "A")
    e.medir_estancia_en_b(t_caida)


def sin_replicas(e):
    """A y B inalcanzables: c1 (con fichero) pasa al disco y vuelve a la red; c2 (sin fichero)
    contesta SIN_ORIGEN y sus procesos rellenan con ceros anunciados."""
    arranque_comun(e, {"c1": {"fallos_para_disco": 5, "reintento_red": 2}, "c2": {"con_fichero": False}})
    t_caida = e.marcar("caen los enlaces de A y B")
    e.flota.enlace("A", False)
    e.flota.enlace("B", False)
    e.esperar(lambda: e.linea_de_agente("c1", L.DISCO_ENTRA, t_caida), 25, "el agente de c1 pasa al disco")
    e.esperar(lambda: e.ceros_desde("c2", t_caida) > 0, 25, "los procesos de c2 rellenan con ceros")
    time.sleep(4)
    t_vuelta = e.marcar("vuelven los enlaces de A y B")
    e.flota.enlace("A", True)
    e.flota.enlace("B", True)
    e.esperar(lambda: e.linea_de_agente("c1", L.DISCO_SALE, t_vuelta), 20, "el agente de c1 deja el disco")
    e.esperar(lambda: e.sirve_bien_desde("c2", t_vuelta), 20, "los procesos de c2 reciben filas de nuevo")
    time.sleep(2)
    fin = time.monotonic()
    disco = L.tramos_de_disco(e.vigia.lineas, "c1", fin)
    e.medidas["disco_s"] = {"c1": round(sum(b - a for a, b in disco), 1)}
    e.medidas["c1_a_disco_tras_s"] = round(disco[0][0] - t_caida, 1) if disco else None
    e.medidas["c1_deja_disco_tras_s"] = round(disco[-1][1] - t_vuelta, 1) if disco else None
    # En el disco, c1 sigue sirviendo: sus procesos reciben filas buenas dentro del tramo.
    buenas_en_disco = sum(x["filas"] - x["ceros"] for x in e.tramos("c1")
                          if any(a + 1 < x["t"] <= b for a, b in disco))
    e.medidas["c1_filas_buenas_en_disco"] = buenas_en_disco
    e.comprobar(buenas_en_disco > 0, "c1 recibe filas buenas mientras está en el disco")
    primera = e.primera_buena("c2", t_vuelta)
    e.medidas["c2_reanuda_tras_s"] = None if primera is None else round(primera - t_vuelta, 1)


def replica_parada(e):
    """A detenida con SIGSTOP en plena respuesta y reanudada; después, A reiniciada en su sitio."""
    arranque_comun(e, {"c1": {}, "c2": {}})
    t_parada = e.marcar("SIGSTOP al servidor A")
    e.flota.servidores["A"].senal(signal.SIGSTOP)
    e.esperar(lambda: e.todos_en("B"), 25, "los agentes pasan a B")
    time.sleep(2)
    t_sigue = e.marcar("SIGCONT al servidor A")
    e.flota.servidores["A"].senal(signal.SIGCONT)
    e.esperar(lambda: e.todos_en("A"), 45, "los agentes vuelven a A")
    time.sleep(1)
    t_reinicio = e.marcar("el servidor A se reinicia (SIGKILL y arranque en la misma dirección)")
    e.flota.servidores["A"].matar()
    e.flota.arrancar_servidor("A")
    e.esperar(lambda: all(e.sirve_bien_desde(m, t_reinicio) for m in F.CLIENTES), 20,
              "los procesos reciben filas tras el reinicio de A")
    time.sleep(2)
    e.medir_conmutacion("conmutacion_s", t_parada, "B")
    e.medir_conmutacion("vuelta_s", t_sigue, "A")
    e.medir_estancia_en_b(t_parada)
    e.medidas["replica_tras_reinicio"] = {m: e.flota.replicas_en_uso(m) for m in F.CLIENTES}
    e.medidas["reanuda_tras_reinicio_s"] = {
        m: (None if (t := e.primera_buena(m, t_reinicio)) is None else round(t - t_reinicio, 1)) for m in F.CLIENTES}


def ancho_de_banda(e):
    """La salida de A limitada a pocos Mbit/s: el enlace de los agentes se queda sin tiempo con su
    plazo configurado (no se cuelga), pasa a B aunque A siga aceptando conexiones y el servicio
    sigue sin ceros al quitar el límite."""
    arranque_comun(e, {"c1": {}, "c2": {}})
    t_limite = e.marcar(f"salida de A limitada a {MBIT_LIMITE} Mbit/s (tbf)")
    e.flota.limitar("A", MBIT_LIMITE)
    # El enlace se queda sin tiempo en A y la misma petición sigue por B: sin fallo de red que
    # registrar y sin ceros.
    e.esperar(lambda: e.todos_en("B"), 25, "los agentes pasan a B aunque A siga aceptando conexiones")
    time.sleep(8)
    t_fin = e.marcar("se quita el límite de A")
    e.flota.limitar("A", None)
    e.esperar(lambda: all(e.sirve_bien_desde(m, t_fin) for m in F.CLIENTES), 25,
              "los procesos reciben filas sin ceros tras quitar el límite")
    time.sleep(2)
    en_limite = [r for t, r, _ in e.vigia.muestras if t_limite <= t < t_fin]
    e.medidas["replicas_durante_limite"] = {m: sorted({r[m] for r in en_limite}) for m in F.CLIENTES}
    e.medir_conmutacion("conmutacion_s", t_limite, "B")
    e.medidas["max_llamada_s"] = {m: round(max((x["max_llamada"] for x in e.tramos(m)), default=0), 2)
                                  for m in F.CLIENTES}
    e.medidas["ceros_durante_limite"] = {m: sum(x["ceros"] for x in e.tramos(m) if t_limite < x["t"] <= t_fin + 1)
                                         for m in F.CLIENTES}
    e.medidas["reanuda_tras_limite_s"] = {
        m: (None if (t := e.primera_buena(m, t_fin)) is None else round(t - t_fin, 1)) for m in F.CLIENTES}


def agente_reiniciado(e):
    """El agente de c1 muere (SIGKILL) con sus procesos pidiendo y vuelve a arrancar."""
    arranque_comun(e, {"c1": {}, "c2": {}})
    t_muerte = e.marcar("SIGKILL al agente de c1")
    e.flota.agentes["c1"].matar()
    e.esperar(lambda: e.ceros_desde("c1", t_muerte) > 0, 15, "los procesos de c1 rellenan con ceros sin agente")
    time.sleep(1)
    t_arranque = e.marcar("arranca de nuevo el agente de c1")
    e.flota.arrancar_agente("c1")
    e.esperar(lambda: e.sirve_bien_desde("c1", t_arranque), 25, "los procesos de c1 reciben filas otra vez")
    time.sleep(2)
    primera = e.primera_buena("c1", t_arranque)
    e.medidas["c1_reanuda_tras_s"] = None if primera is None else round(primera - t_arranque, 1)
    e.medidas["c1_sin_servicio_s"] = None if primera is None else round(primera - t_muerte, 1)


ESCENARIOS = {f.__name__: f for f in (enlace_cae, sin_replicas, replica_parada, ancho_de_banda, agente_reiniciado)}


# --- ejecución y resultados --------------------------------------------------------------------

def totales(e):
    """Cifras por máquina de los procesos cliente y comprobaciones comunes a todo escenario."""
    por_maquina = {}
    for m, rutas in e.flota.salidas.items():
        t = {"filas": 0, "ceros": 0, "equivocadas": 0, "ceros_sin_contar": 0, "errores": 0}
        anunciados = True
        for ruta, proceso in zip(rutas, e.flota.clientes[m]):
            tramos = L.leer_tramos([ruta])
            for clave in t:
                t[clave] += sum(x[clave] for x in tramos)
            ceros = sum(x["ceros"] for x in tramos)
            if ceros and MENSAJE_DEGRADADO not in proceso.texto():
                anunciados = False
                e.comprobar(False, f"{proceso.nombre} rellenó {ceros} filas con ceros sin anunciar el modo degradado")
        # Cada proceso que rellenó con ceros avisó en su salida de error de que entraba en modo degradado.
        t["ceros_anunciados"] = anunciados if t["ceros"] else None
        por_maquina[m] = t
        e.comprobar(t["filas"] > 0, f"{m}: ninguna fila comprobada")
        e.comprobar(t["equivocadas"] == 0, f"{m}: {t['equivocadas']} filas equivocadas")
        e.comprobar(t["ceros_sin_contar"] == 0, f"{m}: {t['ceros_sin_contar']} filas a cero sin contar")
        e.comprobar(t["errores"] == 0, f"{m}: {t['errores']} llamadas con error")
    return por_maquina


def resumen(nombre):
    """El primer párrafo de la descripción del escenario, en una línea."""
    return " ".join(ESCENARIOS[nombre].__doc__.split("\n\n")[0].split())


def correr(nombre, args, tabla):
    trabajo = os.path.join(args.resultados, nombre)
    shutil.rmtree(trabajo, ignore_errors=True)
    flota = F.Flota(args.bin, args.lib, tabla, trabajo)
    e = Escenario(nombre, flota)
    print(f"== {nombre}: {resumen(nombre)}", flush=True)
    try:
        flota.montar()
        e.vigia = F.Vigia(flota)
        e.vigia.start()
        e.t0 = time.monotonic()
        ESCENARIOS[nombre](e)
    except Exception as ex:  # un fallo del montaje o del escenario: se informa y se desmonta
        e.fallos.append(f"excepción: {type(ex).__name__}: {ex}")
        print(f"  FALLO: {e.fallos[-1]}", flush=True)
    finally:
        # La línea de tiempo acaba aquí: lo que sigue es el desmontaje, no el escenario.
        fin = time.monotonic()
        flota.parar_clientes()
        if e.vigia is not None and e.vigia.is_alive():
            e.vigia.parar()
        flota.desmontar()
    e.medidas["duracion_s"] = round(fin - e.t0, 1)
    e.medidas["por_maquina"] = totales(e)
    maquinas = list(flota.salidas)
    filas = L.construir(e.t0, fin, maquinas, {m: e.tramos(m) for m in maquinas},
                        e.vigia.muestras if e.vigia else [], e.vigia.lineas if e.vigia else [],
                        e.sucesos)
    L.escribir_csv(os.path.join(args.resultados, f"{nombre}.csv"), filas, maquinas)
    try:
        L.dibujar(os.path.join(args.resultados, f"{nombre}.png"), f"{nombre}: {resumen(nombre)}",
                  filas, maquinas)
    except ImportError as ex:
        e.comprobar(False, f"no se puede dibujar la línea de tiempo: {ex}")
    resultado = {"escenario": nombre, "fallos": e.fallos, "medidas": e.medidas}
    with open(os.path.join(args.resultados, f"{nombre}.json"), "w", encoding="utf-8") as f:
        json.dump(resultado, f, ensure_ascii=False, indent=1)
    print(json.dumps(e.medidas, ensure_ascii=False), flush=True)
    print(f"== {nombre}: {'FALLA' if e.fallos else 'pasa'}", flush=True)
    return not e.fallos


def preparar_tabla(args):
    tabla = os.path.join(args.resultados, "tabla.safetensors")
    if not os.path.exists(tabla):
        provisional = tabla + ".nueva"
        subprocess.run([os.path.join(args.bin, "herramienta", "zelvar"), "crear", provisional, "--filas", str(F.FILAS),
                        "--ancho", str(F.ANCHO), "--semilla", str(F.SEMILLA)], check=True, stdout=subprocess.DEVNULL)
        os.replace(provisional, tabla)
    return tabla


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bin", required=True, help="carpeta de compilación con servidor/, agente/ y herramienta/")
    p.add_argument("--lib", required=True, help="ruta de libzelvar.so.0")
    p.add_argument("--resultados", default="build/cluster", help="carpeta de CSV, PNG, JSON y registros")
    p.add_argument("escenarios", nargs="*", metavar="ESCENARIO",
                   help=f"de {', '.join(ESCENARIOS)}; sin ninguno, todos")
    args = p.parse_args(argv)
    desconocidos = [n for n in args.escenarios if n not in ESCENARIOS]
    if desconocidos:
        p.error(f"escenario desconocido: {', '.join(desconocidos)} (hay {', '.join(ESCENARIOS)})")
    args.bin, args.lib, args.resultados = (os.path.abspath(x) for x in (args.bin, args.lib, args.resultados))
    try:
        F.comprobar_soporte()
    except F.Saltar as ex:
        print(f"SALTADA: la flota de espacios de red no se puede montar aquí: {ex}", flush=True)
        return SALTADA
    os.makedirs(args.resultados, exist_ok=True)
    F.limpiar_restos()
    tabla = preparar_tabla(args)
    nombres = args.escenarios or list(ESCENARIOS)
    fallidos = [n for n in nombres if not correr(n, args, tabla)]
    if fallidos:
        print(f"escenarios que fallan: {', '.join(fallidos)}", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
