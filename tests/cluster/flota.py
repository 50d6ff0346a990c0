"""Una flota pequeña de zelvar en espacios de nombres de red de una sola máquina.

Un espacio "conmutador" con un puente Linux; dos máquinas servidoras (A y B, cada una con
`zelvar-servidor` en su dirección y la misma tabla) y dos máquinas cliente (c1 y c2, cada una con
su agente, su carpeta de caché, su copia de la tabla y varios procesos cliente), unidas al puente
por pares veth, con direcciones de 10.99.0.0/24 que solo existen dentro de esos espacios.

Todo proceso se arranca y se para por su pid; `desmontar` mata lo que quede y borra los espacios
aunque el escenario haya fallado, y `limpiar_restos` borra los de una ejecución anterior que se
cortara. Solo usa la biblioteca estándar y la orden `ip`/`ss`/`tc`.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import threading
import time

PREFIJO = "zlv-"
CONMUTADOR = PREFIJO + "sw"
PUERTO = 7000
SERVIDORES = {"A": "10.99.0.1", "B": "10.99.0.2"}
CLIENTES = {"c1": "10.99.0.11", "c2": "10.99.0.12"}
DIRECCION_SERVIDORES = ";".join(f"{ip}:{PUERTO}" for ip in SERVIDORES.values())

# La tabla de la flota: pequeña para copiarla deprisa, mucho mayor que la caché de los agentes
# para que casi toda petición llegue a la red.
FILAS, ANCHO, SEMILLA = 65536, 128, 11
FILAS_CACHE = 1024

# Plazos de los clientes: el enlace del agente con los servidores (TCP) espera poco para que un
# servidor mudo se note en décimas; los procesos esperan al agente hasta 5 s.
ENTORNO_AGENTE = {"ZELVAR_ESPERA_MS": "250", "ZELVAR_CONEXION_MS": "300"}
ENTORNO_CLIENTE = {"ZELVAR_ESPERA_LOCAL_MS": "5000"}

AQUI = os.path.dirname(os.path.abspath(__file__))
RAIZ = os.path.dirname(os.path.dirname(AQUI))


class Saltar(Exception):
    """La máquina no permite montar la flota (sin root, sin espacios de nombres…)."""


def ns(nombre):
    return PREFIJO + nombre


def orden(*argv, comprobar=True):
    """Ejecuta una orden corta; devuelve su salida. Con `comprobar`, un fallo lanza con su stderr."""
    r = subprocess.run(argv, capture_output=True, text=True)
    if comprobar and r.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {r.stderr.strip() or r.returncode}")
    return r.stdout


def espacios_existentes():
    salida = orden("ip", "-j", "netns", "list", comprobar=False).strip()
    return [e["name"] for e in json.loads(salida or "[]") if e["name"].startswith(PREFIJO)]


def matar_pids(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def limpiar_restos():
    """Mata los procesos que queden en espacios zlv-* de una ejecución anterior y los borra."""
    for nombre in espacios_existentes():
        pids = orden("ip", "netns", "pids", nombre, comprobar=False).split()
        matar_pids(int(p) for p in pids)
        orden("ip", "netns", "del", nombre, comprobar=False)


def comprobar_soporte():
    """Lanza Saltar con el motivo si aquí no se pueden crear espacios de red, veth ni puentes."""
    if os.geteuid() != 0:
        raise Saltar("hace falta ser root para crear espacios de nombres de red")
    for programa in ("ip", "ss", "tc"):
        if shutil.which(programa) is None:
            raise Saltar(f"falta la orden {programa} (iproute2)")
    prueba = ns("prueba")
    try:
        orden("ip", "netns", "add", prueba)
        orden("ip", "-n", prueba, "link", "add", "v0", "type", "veth", "peer", "name", "v1")
        orden("ip", "-n", prueba, "link", "add", "br0", "type", "bridge")
    except (RuntimeError, OSError) as e:
        raise Saltar(f"el núcleo o el usuario no permiten espacios de red, veth o puentes: {e}") from None
    finally:
        orden("ip", "netns", "del", prueba, comprobar=False)


class Proceso:
    """Un programa de la flota dentro de un espacio de red, con su registro en un fichero."""

    def __init__(self, nombre, espacio, argv, registro, entorno):
        self.nombre = nombre
        self.registro = registro
        with open(registro, "ab") as f:
            # `ip netns exec` entra en el espacio y hace exec: el pid es el del programa.
            self.popen = subprocess.Popen(["ip", "netns", "exec", espacio, *argv], stdout=f,
                                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                          env=entorno, start_new_session=True)
        self.pid = self.popen.pid

    def vivo(self):
        return self.popen.poll() is None

    def senal(self, s):
        if self.vivo():
            os.kill(self.pid, s)

    def parar(self, plazo=5.0):
        """SIGTERM (y SIGCONT por si estaba detenido); SIGKILL si no acaba en `plazo` s."""
        if not self.vivo():
            return
        self.senal(signal.SIGTERM)
        self.senal(signal.SIGCONT)
        try:
            self.popen.wait(plazo)
        except subprocess.TimeoutExpired:
            self.matar()

    def matar(self):
        self.senal(signal.SIGKILL)
        self.popen.wait()

    def texto(self):
        with open(self.registro, encoding="utf-8", errors="replace") as f:
            return f.read()


def esperar(condicion, plazo, paso=0.1):
    """Espera hasta que `condicion()` sea verdad; False si pasan `plazo` segundos sin serlo."""
    limite = time.monotonic() + plazo
    while time.monotonic() < limite:
        if condicion():
            return True
        time.sleep(paso)
    return bool(condicion())


class Flota:
    """La red de espacios y los programas; `montar` la levanta y `desmontar` lo quita todo."""

    def __init__(self, binarios, biblioteca, tabla, trabajo):
        self.binarios = binarios        # carpeta con servidor/, agente/ y herramienta/
        self.biblioteca = biblioteca    # ruta de libzelvar.so.0
        self.tabla = tabla              # tabla de la flota (`zelvar crear`)
        self.trabajo = trabajo          # carpeta propia de esta ejecución
        self.servidores = {}
        self.agentes = {}
        self.clientes = {}              # máquina -> [Proceso]
        self.salidas = {}               # máquina -> [ruta de la salida por segundo]
        self.espacios = []

    # --- red -------------------------------------------------------------------------------
    def montar(self):
        os.makedirs(self.trabajo, exist_ok=True)
        self._espacio(CONMUTADOR)
        orden("ip", "-n", CONMUTADOR, "link", "add", "br0", "type", "bridge")
        orden("ip", "-n", CONMUTADOR, "link", "set", "br0", "up")
        for maquina, ip in {**SERVIDORES, **CLIENTES}.items():
            espacio = self._espacio(ns(maquina))
            puerto = self.puerto_del_conmutador(maquina)
            orden("ip", "-n", espacio, "link", "add", "eth0", "type", "veth", "peer", "name", puerto,
                  "netns", CONMUTADOR)
            orden("ip", "-n", espacio, "addr", "add", f"{ip}/24", "dev", "eth0")
            orden("ip", "-n", espacio, "link", "set", "eth0", "up")
            orden("ip", "-n", CONMUTADOR, "link", "set", puerto, "master", "br0")
            orden("ip", "-n", CONMUTADOR, "link", "set", puerto, "up")

    def _espacio(self, nombre):
        orden("ip", "netns", "add", nombre)
        self.espacios.append(nombre)
        orden("ip", "-n", nombre, "link", "set", "lo", "up")
        return nombre

    @staticmethod
    def puerto_del_conmutador(maquina):
        return "p-" + maquina

    def enlace(self, maquina, arriba):
        """Sube o baja el puerto del conmutador de `maquina`: la máquina no se entera, calla."""
        orden("ip", "-n", CONMUTADOR, "link", "set", self.puerto_del_conmutador(maquina),
              "up" if arriba else "down")

    def limitar(self, maquina, mbit):
        """Limita con tbf lo que sale de `maquina` a `mbit` Mbit/s; None quita el límite."""
        if mbit is None:
            orden("ip", "netns", "exec", ns(maquina), "tc", "qdisc", "del", "dev", "eth0", "root")
        else:
            orden("ip", "netns", "exec", ns(maquina), "tc", "qdisc", "add", "dev", "eth0", "root", "tbf",
                  "rate", f"{mbit}mbit", "burst", "16kb", "latency", "100ms")

    def desmontar(self):
        """Para todo lo arrancado (por pid) y borra los espacios; no lanza."""
        for procesos in self.clientes.values():
            for p in procesos:
                p.parar(3.0)
        for p in [*self.agentes.values(), *self.servidores.values()]:
            p.matar()
        for espacio in reversed(self.espacios):
            pids = orden("ip", "netns", "pids", espacio, comprobar=False).split()
            matar_pids(int(x) for x in pids)
            orden("ip", "netns", "del", espacio, comprobar=False)
        self.espacios.clear()

    # --- programas -------------------------------------------------------------------------
    def _entorno(self, extra):
        entorno = {k: v for k, v in os.environ.items() if not k.startswith("ZELVAR_")}
        entorno.update(extra)
        return entorno

    def carpeta(self, maquina):
        c = os.path.join(self.trabajo, maquina)
        os.makedirs(c, exist_ok=True)
        return c

    def arrancar_servidor(self, nombre):
        carpeta = self.carpeta(nombre)
        tabla = os.path.join(carpeta, "tabla.safetensors")
        if not os.path.exists(tabla):
            shutil.copyfile(self.tabla, tabla)
        registro = os.path.join(carpeta, "servidor.log")
        antes = os.path.getsize(registro) if os.path.exists(registro) else 0
        argv = [os.path.join(self.binarios, "servidor", "zelvar-servidor"), "--fichero", tabla,
                "--escuchar", f"{SERVIDORES[nombre]}:{PUERTO}", "--hilos", "2"]
        p = Proceso(f"servidor {nombre}", ns(nombre), argv, registro, self._entorno({}))
        self.servidores[nombre] = p

        def listo():
            with open(registro, encoding="utf-8", errors="replace") as f:
                f.seek(antes)
                return "servidor listo" in f.read()

        if not esperar(lambda: listo() or not p.vivo(), 20.0) or not p.vivo():
            raise RuntimeError(f"el servidor {nombre} no arranca:\n{p.texto()}")
        return p

    def socket_agente(self, maquina):
        return os.path.join(self.carpeta(maquina), "agente.sock")

    def arrancar_agente(self, maquina, con_fichero=True, fallos_para_disco=1048576, reintento_red=2):
        carpeta = self.carpeta(maquina)
        os.makedirs(os.path.join(carpeta, "cache"), exist_ok=True)
        argv = [os.path.join(self.binarios, "agente", "zelvar-agente"), "--servidor", DIRECCION_SERVIDORES,
                "--socket", self.socket_agente(maquina), "--filas", str(FILAS_CACHE), "--hilos-disco", "2",
                "--fallos-para-disco", str(fallos_para_disco), "--reintento-red", str(reintento_red)]
        if con_fichero:
            tabla = os.path.join(carpeta, "tabla.safetensors")
            if not os.path.exists(tabla):
                shutil.copyfile(self.tabla, tabla)
            argv += ["--fichero", tabla]
        entorno = self._entorno({**ENTORNO_AGENTE, "ZELVAR_DIR_CACHE": os.path.join(carpeta, "cache")})
        p = Proceso(f"agente {maquina}", ns(maquina), argv, os.path.join(carpeta, "agente.log"), entorno)
        self.agentes[maquina] = p
        if not esperar(lambda: self._acepta(self.socket_agente(maquina)) or not p.vivo(), 20.0) or not p.vivo():
            raise RuntimeError(f"el agente de {maquina} no arranca:\n{p.texto()}")
        return p

    @staticmethod
    def _acepta(ruta):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(ruta)
            return True
        except OSError:
            return False
        finally:
            s.close()

    def arrancar_clientes(self, maquina, cuantos, por_llamada, llamadas_por_segundo):
        carpeta = self.carpeta(maquina)
        entorno = self._entorno({**ENTORNO_CLIENTE, "ZELVAR_LIB": self.biblioteca,
                                 "ZELVAR_DIR_CACHE": os.path.join(carpeta, "cache"),
                                 "PYTHONPATH": os.path.join(RAIZ, "python")})
        for i in range(cuantos):
            salida = os.path.join(carpeta, f"cliente{i}.jsonl")
            argv = ["/usr/bin/python3", os.path.join(AQUI, "cliente_flota.py"), f"unix:{self.socket_agente(maquina)}",
                    salida, "--filas", str(FILAS), "--ancho", str(ANCHO), "--semilla", str(SEMILLA),
                    "--por-llamada", str(por_llamada), "--llamadas-por-segundo", str(llamadas_por_segundo),
                    "--id", str(i)]
            p = Proceso(f"cliente {maquina}/{i}", ns(maquina), argv, os.path.join(carpeta, f"cliente{i}.log"), entorno)
            self.clientes.setdefault(maquina, []).append(p)
            self.salidas.setdefault(maquina, []).append(salida)

    def parar_clientes(self):
        for procesos in self.clientes.values():
            for p in procesos:
                p.parar(5.0)

    def replicas_en_uso(self, maquina):
        """Las réplicas ("A", "B") con las que hay una conexión TCP establecida desde `maquina`."""
        salida = orden("ss", "-N", ns(maquina), "-Htn", "state", "established", comprobar=False)
        en_uso = set()
        for linea in salida.splitlines():
            campos = linea.split()
            if len(campos) < 4:
                continue
            ip, _, puerto = campos[-1].rpartition(":")
            for nombre, ip_servidor in SERVIDORES.items():
                if ip == ip_servidor and puerto == str(PUERTO):
                    en_uso.add(nombre)
        return "".join(sorted(en_uso)) or "-"

    def bytes_de_servidores(self):
        """Bytes que cada servidor ha mandado al conmutador (contadores de su puerto)."""
        salida = orden("ip", "-n", CONMUTADOR, "-j", "-s", "link", "show", comprobar=False)
        cuentas = {}
        for enlace in json.loads(salida or "[]"):
            for nombre in SERVIDORES:
                if enlace.get("ifname") == self.puerto_del_conmutador(nombre):
                    cuentas[nombre] = enlace["stats64"]["rx"]["bytes"]
        return cuentas


class Vigia(threading.Thread):
    """Muestrea la flota cada `paso` s: réplica en uso por agente, bytes de cada servidor y las
    líneas nuevas de los registros de los agentes, con la hora del reloj monótono."""

    def __init__(self, flota, paso=0.5):
        super().__init__(daemon=True)
        self.flota = flota
        self.paso = paso
        self.muestras = []       # (t, {maquina: replicas}, {servidor: bytes})
        self.lineas = []         # (t, maquina, linea del registro del agente)
        self._leido = {}
        self._parar = threading.Event()

    def run(self):
        while not self._parar.is_set():
            self.muestrear()
            self._parar.wait(self.paso)
        self.muestrear()

    def muestrear(self):
        t = time.monotonic()
        replicas = {m: self.flota.replicas_en_uso(m) for m in CLIENTES}
        self.muestras.append((t, replicas, self.flota.bytes_de_servidores()))
        for maquina in CLIENTES:
            ruta = os.path.join(self.flota.carpeta(maquina), "agente.log")
            if not os.path.exists(ruta):
                continue
            with open(ruta, "rb") as f:
                f.seek(self._leido.get(maquina, 0))
                nuevo = f.read()
            # Solo líneas completas: el resto se vuelve a leer en la próxima muestra.
            completo = nuevo[: nuevo.rfind(b"\n") + 1]
            self._leido[maquina] = self._leido.get(maquina, 0) + len(completo)
            for linea in completo.decode("utf-8", "replace").splitlines():
                self.lineas.append((t, maquina, linea))

    def parar(self):
        self._parar.set()
        self.join()

    def primera(self, condicion, desde):
        """Hora de la primera muestra desde `desde` cuyas réplicas cumplen `condicion`, o None."""
        for t, replicas, _ in self.muestras:
            if t >= desde and condicion(replicas):
                return t
        return None
