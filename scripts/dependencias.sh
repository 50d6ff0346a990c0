#!/usr/bin/env bash
# Instala con apt-get lo que falte para compilar, probar y medir zelvar.
set -euo pipefail

paquetes=(g++ clang cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev python3 prometheus)
faltan=()
for p in "${paquetes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    faltan+=("$p")
  fi
done
if ((${#faltan[@]})); then
  echo "instalando: ${faltan[*]}"
  sudo_si_hace_falta=()
  if [ "$(id -u)" -ne 0 ]; then sudo_si_hace_falta=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_si_hace_falta[@]}" apt-get update -qq
  "${sudo_si_hace_falta[@]}" apt-get install -y -qq --no-install-recommends "${faltan[@]}"
fi
