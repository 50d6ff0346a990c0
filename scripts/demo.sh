#!/usr/bin/env bash
# Demostración del sistema entero en esta máquina: una tabla de muestra, un servidor de filas y un
# agente (servidor y fichero), y dos peticiones a través de libzelvar: la primera llega del
# servidor por el agente, la segunda sale de la caché compartida. Para todo lo que arranca.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/compilar.sh

bin=build/normal/src
tmp=$(mktemp -d /tmp/zelvar-demo-XXXXXX)
pids=()
terminar() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap terminar EXIT

esperar_linea() {  # fichero texto
  for _ in $(seq 1 200); do
    if grep -q -- "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "no llegó \"$2\" a $1:"; cat "$1"; return 1
}

export ZELVAR_DIR_CACHE=$tmp/cache
mkdir -p "$ZELVAR_DIR_CACHE"
tabla=$tmp/ple.safetensors

echo "== tabla de muestra"
"$bin/herramienta/zelvar" crear "$tabla" --filas 100000 --ancho 128 --filas-por-trozo 40000 --semilla 7
"$bin/herramienta/zelvar" info "$tabla"
huella=$("$bin/herramienta/zelvar" info "$tabla" | sed -n 's/^huella:[[:space:]]*\([0-9a-f]\{16\}\).*/\1/p')

echo "== servidor de filas"
"$bin/servidor/zelvar-servidor" --fichero "$tabla" --escuchar 127.0.0.1:0 --hilos 2 > "$tmp/servidor.log" 2>&1 &
pids+=($!)
esperar_linea "$tmp/servidor.log" "servidor listo"
cat "$tmp/servidor.log"
puerto=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/servidor.log" | head -n 1)

echo "== agente"
"$bin/agente/zelvar-agente" --servidor "127.0.0.1:$puerto" --fichero "$tabla" --socket "$tmp/agente.sock" \
  --filas 65536 --hilos-disco 4 > "$tmp/agente.log" 2>&1 &
pids+=($!)
esperar_linea "$tmp/agente.log" "agente listo"
cat "$tmp/agente.log"

echo "== primera petición (el agente las trae del servidor)"
"$bin/herramienta/zelvar" pedir "unix:$tmp/agente.sock" 0 1 99999 --decodificar
echo "== segunda petición (salen de la caché compartida)"
"$bin/herramienta/zelvar" pedir "unix:$tmp/agente.sock" 0 1 99999
echo "== caché compartida"
"$bin/herramienta/zelvar" cache "$huella" --dir "$ZELVAR_DIR_CACHE"
echo "demostración terminada"
