#!/usr/bin/env bash
# Compila con clang los objetivos de fuzzing (build/fuzz) y corre cada uno un tiempo acotado
# sobre una copia temporal de su corpus semilla. Sale con estado distinto de 0 ante cualquier
# caída, fuga, informe de un sanitizador o cuelgue; la entrada que lo provocó queda en
# build/fuzz/artefactos.
#   bash scripts/fuzz.sh [SEGUNDOS_POR_OBJETIVO] [OBJETIVO...]
# Sin SEGUNDOS (o con 0), cada objetivo corre los suyos (60 s, o 20 s las líneas de órdenes).
set -euo pipefail
cd "$(dirname "$0")/.."

segundos=${1:-0}
shift || true
solo=("$@")

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DZELVAR_FUZZ=ON -DBUILD_TESTING=ON -DZELVAR_BENCH=OFF > /dev/null
cmake --build build/fuzz -j2 --target fuzzers

trabajo=$(mktemp -d /tmp/zelvar-fuzz-XXXXXX)
trap 'rm -rf "$trabajo"' EXIT
artefactos=build/fuzz/artefactos
mkdir -p "$artefactos"

fallos=0
while read -r ejecutable propios corpus diccionario; do
  nombre=$(basename "$ejecutable")
  if ((${#solo[@]})) && [[ ! " ${solo[*]} " == *" $nombre "* ]]; then continue; fi
  tiempo=$propios
  if ((segundos > 0)); then tiempo=$segundos; fi
  copia="$trabajo/$nombre"
  mkdir -p "$copia/corpus" "$copia/tmp"
  cp "$corpus"/* "$copia/corpus/"
  # Un solo proceso, sin -jobs (un núcleo, sin hijos ni fuzz-N.log). -timeout: una entrada que tarda
  # más es un cuelgue; -rss_limit_mb/-malloc_limit_mb: memoria.
  opciones=(-max_total_time="$tiempo" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024
            -max_len=4096 -print_final_stats=1 -artifact_prefix="$artefactos/$nombre-")
  if [ -n "${diccionario:-}" ]; then opciones+=(-dict="$diccionario"); fi
  echo "== $nombre ($tiempo s)"
  # TMPDIR propio: los ficheros temporales del objetivo se borran con el directorio de trabajo.
  # `timeout` por si el propio proceso se colgara fuera del alcance del -timeout de libFuzzer.
  if TMPDIR="$copia/tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
       UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
       timeout -k 10 $((tiempo + 120)) "$ejecutable" "${opciones[@]}" "$copia/corpus" > "$copia/registro" 2>&1; then
    grep -E '^#[0-9]+' "$copia/registro" | tail -1
  else
    fallos=$((fallos + 1))
    tail -60 "$copia/registro"
    echo "!! $nombre falló (artefactos en $artefactos)"
  fi
done < build/fuzz/objetivos_fuzz.txt

if ((fallos)); then
  echo "$fallos objetivos de fuzzing fallaron"
  exit 1
fi
echo "ningún objetivo de fuzzing encontró fallos"
