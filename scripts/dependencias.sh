#!/usr/bin/env bash
# Instala con apt-get lo que falte para compilar, probar y medir zelvar.
set -euo pipefail

# pkg-config, dpkg-dev (dpkg-shlibdeps), file y systemd (systemd-analyze): las pruebas de la
# instalación y del paquete Debian. prometheus (promtool y el servidor): las pruebas de las métricas.
# python3-numpy, python3-pytest, python3-setuptools y python3-pip: el paquete Python y sus pruebas.
# iproute2 (ip, ss, tc) y python3-matplotlib: la flota en espacios de red y sus gráficas.
paquetes=(g++ clang cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev python3
          pkg-config dpkg-dev file systemd prometheus
          python3-numpy python3-pytest python3-setuptools python3-pip
          iproute2 python3-matplotlib)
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
