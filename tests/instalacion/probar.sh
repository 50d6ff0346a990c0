#!/usr/bin/env bash
# Pruebas de la instalación, como las vería un usuario nuevo. Uso: probar.sh ORDEN, con ORDEN
#   ficheros    `cmake --install` con --prefix y con DESTDIR: exactamente los ficheros de la tabla,
#               SONAME y enlaces de libzelvar, y ningún RPATH/RUNPATH al árbol de compilación
#   consumidor  un proyecto de fuera (find_package y pkg-config) pide filas a un agente instalado
#               y recibe las del fichero; find_package rechaza las versiones incompatibles
#   version     --version de los tres programas, zelvar_version() y zelvar.pc dicen la versión
#   paquete     `cpack -G DEB`: ficheros, Depends (solo el runtime de C y C++), conffiles
#   systemd     `systemd-analyze verify` de las unidades (se salta con 77 si no hay systemd-analyze)
# El entorno lo pone CTest (tests/instalacion/CMakeLists.txt): INST_COMPILACION, INST_FUENTES,
# INST_RAIZ, INST_VERSION, INST_LIBDIR, INST_PREFIJO, INST_CONFIG, INST_CC.
set -euo pipefail
orden=$1
tmp=$(mktemp -d /tmp/zelvar-instalacion-XXXXXX)
pids=()
terminar() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$tmp"
}
trap terminar EXIT
falla() { echo "FALLO: $*" >&2; exit 1; }

# Instala en $1 con --prefix (sin DESTDIR) y deja la salida en $tmp/instalar.log.
instalar_en() {
  cmake --install "$INST_COMPILACION" --prefix "$1" > "$tmp/instalar.log" 2>&1 || { cat "$tmp/instalar.log"; falla "cmake --install"; }
}

# "ruta tipo [destino]" de cada fichero y enlace bajo $1, ordenadas (sin directorios).
listar() {
  (cd "$1" && find . -mindepth 1 ! -type d -printf '%P %y %l\n' | sed 's/ *$//' | LC_ALL=C sort)
}

# Lo que instala `cmake --install`, relativo al prefijo: nada más, nada menos.
esperados_instalacion() {
  local lib=$INST_LIBDIR v=$INST_VERSION
  LC_ALL=C sort << FIN
bin/zelvar f
bin/zelvar-agente f
bin/zelvar-servidor f
include/zelvar/zelvar.h f
$lib/cmake/zelvar/zelvarConfig.cmake f
$lib/cmake/zelvar/zelvarConfigVersion.cmake f
$lib/cmake/zelvar/zelvarObjetivos-${INST_CONFIG:-noconfig}.cmake f
$lib/cmake/zelvar/zelvarObjetivos.cmake f
$lib/libzelvar.so l libzelvar.so.0
$lib/libzelvar.so.0 l libzelvar.so.$v
$lib/libzelvar.so.$v f
$lib/pkgconfig/zelvar.pc f
FIN
}

comparar_listas() {  # esperado obtenido qué
  if ! diff -u "$1" "$2"; then falla "$3: la lista de ficheros no es la esperada (- esperado, + instalado)"; fi
}

# RPATH y RUNPATH de un ELF, o nada.
rutas_de_busqueda() { readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\1 \2/p'; }

comprobar_elf() {  # prefijo
  local p=$1 f
  for f in "$p"/bin/* "$p/$INST_LIBDIR/libzelvar.so.$INST_VERSION"; do
    local rutas
    rutas=$(rutas_de_busqueda "$f")
    case "$rutas" in
      *"$INST_COMPILACION"* | *"$INST_RAIZ"*) falla "$f busca bibliotecas en el árbol: $rutas" ;;
    esac
    # Solo la herramienta, que enlaza libzelvar, busca junto a sí; nadie más lleva rutas.
    local esperado=""
    [ "$(basename "$f")" = zelvar ] && esperado="RUNPATH \$ORIGIN/../$INST_LIBDIR"
    [ "$rutas" = "$esperado" ] || falla "$f: rutas de búsqueda [$rutas], se esperaba [$esperado]"
  done
  local soname
  soname=$(readelf -d "$p/$INST_LIBDIR/libzelvar.so.$INST_VERSION" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = libzelvar.so.0 ] || falla "SONAME [$soname]"
  # La herramienta instalada carga la libzelvar instalada, sin LD_LIBRARY_PATH.
  local cargada
  cargada=$(env -u LD_LIBRARY_PATH ldd "$p/bin/zelvar" | sed -n 's/.*libzelvar\.so\.0 => \([^ ]*\).*/\1/p')
  [ "$(readlink -f "$cargada")" = "$(readlink -f "$p/$INST_LIBDIR/libzelvar.so.$INST_VERSION")" ] ||
    falla "bin/zelvar carga libzelvar de [$cargada]"
}

probar_ficheros() {
  esperados_instalacion > "$tmp/esperados"
  instalar_en "$tmp/prefijo"
  listar "$tmp/prefijo" > "$tmp/con_prefijo"
  comparar_listas "$tmp/esperados" "$tmp/con_prefijo" "--prefix"
  comprobar_elf "$tmp/prefijo"
  DESTDIR=$tmp/destdir cmake --install "$INST_COMPILACION" > "$tmp/instalar.log" 2>&1 || { cat "$tmp/instalar.log"; falla "DESTDIR"; }
  listar "$tmp/destdir" > "$tmp/con_destdir"
  esperados_instalacion | sed "s|^|${INST_PREFIJO#/}/|" > "$tmp/esperados_destdir"
  comparar_listas "$tmp/esperados_destdir" "$tmp/con_destdir" "DESTDIR"
  comprobar_elf "$tmp/destdir$INST_PREFIJO"
  echo "instalación: $(wc -l < "$tmp/esperados") ficheros, los esperados; sin rutas al árbol de compilación"
}

# Compila el consumidor con pkg-config contra la instalación en $1; deja $tmp/consumidor_pc.
compilar_con_pkg_config() {
  local p=$1
  local banderas
  banderas=$(PKG_CONFIG_PATH=$p/$INST_LIBDIR/pkgconfig PKG_CONFIG_LIBDIR=$p/$INST_LIBDIR/pkgconfig pkg-config --cflags --libs zelvar) ||
    falla "pkg-config no encuentra zelvar"
  # shellcheck disable=SC2086
  "$INST_CC" -std=c99 -Wall -Werror "$INST_FUENTES/consumidor/consumidor.c" $banderas -o "$tmp/consumidor_pc" ||
    falla "no compila con pkg-config: $banderas"
}

esperar_linea() {  # fichero texto
  for _ in $(seq 1 400); do
    grep -q -- "$2" "$1" 2> /dev/null && return 0
    kill -0 "${pids[-1]}" 2> /dev/null || break
    sleep 0.05
  done
  cat "$1"
  falla "no llegó \"$2\""
}

probar_consumidor() {
  local p=$tmp/prefijo
  instalar_en "$p"
  # Con el paquete CMake.
  cmake -S "$INST_FUENTES/consumidor" -B "$tmp/consumidor_cmake" -DCMAKE_C_COMPILER="$INST_CC" \
    -DCMAKE_PREFIX_PATH="$p" > "$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; falla "find_package(zelvar 0.2)"; }
  cmake --build "$tmp/consumidor_cmake" > "$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; falla "compilar con zelvar::zelvar"; }
  compilar_con_pkg_config "$p"

  # Un agente real, solo con fichero, arrancado desde la instalación.
  export ZELVAR_DIR_CACHE=$tmp/cache ZELVAR_DEGRADAR=0
  mkdir -p "$ZELVAR_DIR_CACHE"
  "$p/bin/zelvar" crear "$tmp/tabla.safetensors" --filas 1000 --ancho 32 --filas-por-trozo 300 --semilla 11 > /dev/null
  "$p/bin/zelvar-agente" --fichero "$tmp/tabla.safetensors" --socket "$tmp/agente.sock" --filas 256 \
    --hilos-disco 2 > "$tmp/agente.log" 2>&1 &
  pids+=($!)
  esperar_linea "$tmp/agente.log" "agente listo"

  # Repetidos, fuera de orden, en los bordes de los trozos y fuera de la tabla (filas de ceros).
  local ids=(0 299 300 999 7 7 650 -1 1000 123456789 599 600)
  python3 "$INST_FUENTES/filas_esperadas.py" "$tmp/tabla.safetensors" "${ids[@]}" > "$tmp/esperadas"
  grep -qv ' 0*$' "$tmp/esperadas" || falla "las filas esperadas son todas ceros"
  local consumidor
  for consumidor in "$tmp/consumidor_cmake/consumidor" "$tmp/consumidor_pc"; do
    env LD_LIBRARY_PATH="$p/$INST_LIBDIR" "$consumidor" "unix:$tmp/agente.sock" "${ids[@]}" > "$tmp/obtenidas" ||
      falla "$consumidor no trajo las filas"
    diff -u "$tmp/esperadas" "$tmp/obtenidas" || falla "$consumidor: filas distintas de las del fichero"
  done

  # El fichero de versión: mismo mayor y no más nueva que la instalada.
  local pedida acepta
  while read -r pedida acepta; do
    if cmake -S "$INST_FUENTES/version_pedida" -B "$tmp/version_$pedida" -DVERSION_PEDIDA="$pedida" \
      -DCMAKE_PREFIX_PATH="$p" > "$tmp/version.log" 2>&1; then
      [ "$acepta" = si ] || { cat "$tmp/version.log"; falla "find_package(zelvar $pedida) aceptó $INST_VERSION"; }
    else
      [ "$acepta" = no ] || { cat "$tmp/version.log"; falla "find_package(zelvar $pedida) rechazó $INST_VERSION"; }
      grep -q "$INST_VERSION" "$tmp/version.log" || { cat "$tmp/version.log"; falla "el rechazo no dice la versión"; }
    fi
  done << FIN
$(echo "$INST_VERSION" | cut -d. -f1-2) si
$INST_VERSION si
0.1 si
0.99 no
1.0 no
FIN
  echo "consumidor: CMake y pkg-config traen ${#ids[@]} filas iguales a las del fichero; versiones de find_package bien"
}

probar_version() {
  local p=$tmp/prefijo programa v
  instalar_en "$p"
  compilar_con_pkg_config "$p"
  for programa in "$p/bin/zelvar" "$p/bin/zelvar-agente" "$p/bin/zelvar-servidor" "$tmp/consumidor_pc"; do
    v=$(env LD_LIBRARY_PATH="$p/$INST_LIBDIR" "$programa" --version) || falla "$programa --version salió con $?"
    [ "$v" = "$INST_VERSION" ] || falla "$programa --version dice [$v], se esperaba [$INST_VERSION]"
  done
  v=$(PKG_CONFIG_PATH=$p/$INST_LIBDIR/pkgconfig pkg-config --modversion zelvar)
  [ "$v" = "$INST_VERSION" ] || falla "zelvar.pc dice [$v]"
  echo "versión $INST_VERSION en los tres programas, zelvar_version() y zelvar.pc"
}

probar_paquete() {
  (cd "$INST_COMPILACION" && cpack -G DEB -B "$tmp/cpack" > "$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; falla "cpack -G DEB"; }
  local deb
  deb=$(ls "$tmp"/cpack/*.deb)
  dpkg-deb --info "$deb" > "$tmp/info"
  campo() { sed -n "s/^ $1: //p" "$tmp/info"; }
  [ "$(campo Package)" = zelvar ] || falla "Package: $(campo Package)"
  [ "$(campo Version)" = "$INST_VERSION" ] || falla "Version: $(campo Version)"
  # Depends: solo el runtime de C y C++, calculado por dpkg-shlibdeps (con versiones mínimas).
  local dependencias
  dependencias=$(campo Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | LC_ALL=C sort | tr '\n' ' ')
  [ "$dependencias" = "libc6 libgcc-s1 libstdc++6 " ] || falla "Depends: $(campo Depends)"
  campo Depends | grep -q 'libc6 (>= ' || falla "Depends sin versión mínima de libc6: $(campo Depends)"
  # Ficheros: la instalación con prefijo /usr, más lo del sistema.
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {l = ($1 ~ /^l/) ? " l " $8 : " f"; sub(/^\.\//, "", $6); print $6 l}' |
    LC_ALL=C sort > "$tmp/contenido"
  { esperados_instalacion | sed 's|^|usr/|'
    printf '%s\n' "etc/zelvar/agente.conf f" "etc/zelvar/servidor.conf f" \
      "usr/lib/systemd/system/zelvar-agente.service f" "usr/lib/systemd/system/zelvar-servidor.service f" \
      "usr/share/doc/zelvar/copyright f"; } | LC_ALL=C sort > "$tmp/esperados"
  comparar_listas "$tmp/esperados" "$tmp/contenido" ".deb"
  dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | LC_ALL=C sort | tr '\n' ' ' > "$tmp/control"
  [ "$(cat "$tmp/control")" = "conffiles control md5sums postinst postrm prerm shlibs " ] ||
    falla "ficheros de control: $(cat "$tmp/control")"
  dpkg-deb -e "$deb" "$tmp/control_extraido"
  [ "$(cat "$tmp/control_extraido/conffiles")" = "$(printf '/etc/zelvar/agente.conf\n/etc/zelvar/servidor.conf')" ] ||
    falla "conffiles: $(cat "$tmp/control_extraido/conffiles")"
  grep -q "^libzelvar 0 zelvar" "$tmp/control_extraido/shlibs" || falla "shlibs: $(cat "$tmp/control_extraido/shlibs")"
  echo "paquete $(basename "$deb"): $(wc -l < "$tmp/contenido") ficheros; Depends: $(campo Depends)"
}

probar_systemd() {
  if ! command -v systemd-analyze > /dev/null; then
    echo "se salta: no hay systemd-analyze en esta máquina (paquete systemd)"
    exit 77
  fi
  local p=$tmp/prefijo u
  instalar_en "$p"
  # verify exige que ExecStart exista: copias de las unidades que llaman a los programas instalados.
  mkdir -p "$tmp/unidades"
  for u in zelvar-agente zelvar-servidor; do
    sed "s|/usr/bin/|$p/bin/|" "$INST_RAIZ/packaging/systemd/$u.service" > "$tmp/unidades/$u.service"
  done
  # verify avisa de claves desconocidas o valores que no entiende y aun así sale con 0: cualquier
  # salida es un fallo.
  local salida
  salida=$(cd "$tmp/unidades" && systemd-analyze verify zelvar-agente.service zelvar-servidor.service 2>&1) ||
    falla "systemd-analyze verify: $salida"
  [ -z "$salida" ] || falla "systemd-analyze verify: $salida"
  # Lo que la seguridad de las unidades necesita, dicho explícitamente.
  for u in zelvar-agente zelvar-servidor; do
    for clave in "User=zelvar" "Group=zelvar" "UMask=0007" "Restart=on-failure" "NoNewPrivileges=yes" \
      "ProtectSystem=strict" "CapabilityBoundingSet=" "SystemCallFilter=@system-service"; do
      grep -qx "$clave" "$tmp/unidades/$u.service" || falla "$u.service no dice $clave"
    done
    grep -q "^EnvironmentFile=/etc/zelvar/" "$tmp/unidades/$u.service" || falla "$u.service sin fichero de entorno"
  done
  grep -qx "RuntimeDirectory=zelvar" "$tmp/unidades/zelvar-agente.service" || falla "el agente sin RuntimeDirectory=zelvar"
  grep -q '^ExecStart=.* --escuchar ' "$tmp/unidades/zelvar-servidor.service" || falla "el servidor sin --escuchar"
  # La puntuación de exposición de systemd (0 a 10; menos es más seguro).
  for u in zelvar-agente zelvar-servidor; do
    local nivel
    nivel=$(cd "$tmp/unidades" && systemd-analyze security --offline=true "$u.service" 2>&1 |
      sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
    [ -n "$nivel" ] || falla "systemd-analyze security no dio nivel para $u"
    awk -v n="$nivel" 'BEGIN { exit !(n <= 2.5) }' || falla "$u: exposición $nivel (más de 2.5)"
    echo "$u: verify sin avisos, exposición $nivel"
  done
}

case "$orden" in
  ficheros) probar_ficheros ;;
  consumidor) probar_consumidor ;;
  version) probar_version ;;
  paquete) probar_paquete ;;
  systemd) probar_systemd ;;
  *) falla "orden desconocida: $orden" ;;
esac
