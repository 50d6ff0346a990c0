#!/usr/bin/env bash
# Compila (en build/normal) los programas de zelvar: zelvar, zelvar-servidor, zelvar-agente y libzelvar.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/dependencias.sh
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build/normal -j2 --target zelvar zelvar-servidor zelvar-agente zelvar_compartida
