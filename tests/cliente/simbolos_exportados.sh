#!/usr/bin/env bash
# Comprueba que libzelvar.so exporta exactamente los puntos de entrada en C y lleva SONAME versionado.
set -euo pipefail
biblioteca=$1
esperados="crear_cliente cuentas_cliente destruir_cliente errores_en_flujo info_tabla traer_filas traer_filas_con_cuentas traer_filas_en_flujo"
# La versión de la biblioteca.
esperados="$esperados zelvar_version"
esperados=$(printf '%s\n' $esperados | sort | tr '\n' ' ' | sed 's/ $//')
exportados=$(nm -D --defined-only "$biblioteca" | awk '$2 ~ /^[TW]$/ {print $3}' | sed 's/@.*//' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$exportados" != "$esperados" ]; then
  echo "exporta: [$exportados]; se esperaba: [$esperados]"
  exit 1
fi
soname=$(readelf -d "$biblioteca" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libzelvar.so.0" ]; then
  echo "SONAME: [$soname]"
  exit 1
fi
echo "símbolos exportados: $exportados; SONAME $soname"
