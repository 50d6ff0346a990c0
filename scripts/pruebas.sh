#!/usr/bin/env bash
# Compila y pasa todas las pruebas: compilación normal, AddressSanitizer + UndefinedBehaviorSanitizer,
# las pruebas concurrentes bajo ThreadSanitizer, una compilación del producto con clang y una
# tanda acotada de fuzzing guiado por cobertura (libFuzzer) de cada objetivo. La
# compilación normal pasa además las pruebas de la instalación (etiqueta "instalacion": cmake
# --install, un proyecto de fuera con find_package y pkg-config, el paquete Debian y las unidades
# de systemd), sobre lo ya compilado, y las del paquete Python (python/tests) contra esa biblioteca;
# tras ella, los escenarios de fallo de la flota en espacios de nombres de red (etiqueta "cluster",
# unos minutos; ctest los da por saltados donde no se pueden crear espacios de red).
# Sale con estado distinto de 0 ante cualquier fallo o informe de un sanitizador.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/dependencias.sh

hilos=2
configurar() {  # directorio, opciones...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" > /dev/null
}

echo "== compilación normal"
configurar build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DZELVAR_BENCH=ON
cmake --build build/normal -j"$hilos"
ctest --test-dir build/normal --output-on-failure --no-tests=error -j"$hilos" --timeout 300 -LE cluster

echo "== clúster (flota en espacios de nombres de red; saltada sin root; líneas de tiempo en build/normal/cluster)"
ctest --test-dir build/normal --output-on-failure --no-tests=error -L cluster --timeout 300

echo "== paquete Python (contra la compilación normal)"
ZELVAR_LIB=build/normal/src/cliente/libzelvar.so.0 ZELVAR_BIN=build/normal/src \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configurar build/asan -DCMAKE_BUILD_TYPE=Debug -DZELVAR_SANITIZAR=asan -DBUILD_TESTING=ON -DZELVAR_BENCH=OFF
cmake --build build/asan -j"$hilos"
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure --no-tests=error -j"$hilos" --timeout 600 -LE cluster

echo "== ThreadSanitizer (pruebas concurrentes)"
configurar build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVAR_SANITIZAR=tsan -DBUILD_TESTING=ON -DZELVAR_BENCH=OFF
cmake --build build/tsan -j"$hilos" --target pruebas_concurrentes
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure --no-tests=error -L concurrente --timeout 600

echo "== clang (solo el producto)"
configurar build/clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DBUILD_TESTING=OFF -DZELVAR_BENCH=OFF
cmake --build build/clang -j"$hilos"

echo "== fuzzing (libFuzzer con clang, ASan y UBSan; unos 5 minutos)"
bash scripts/fuzz.sh

echo "todas las pruebas pasan"
