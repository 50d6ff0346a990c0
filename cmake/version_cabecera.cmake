# zelvar_comprobar_version_cabecera(CABECERA): falla al configurar si las macros
# ZELVAR_VERSION_MAJOR/MINOR/PATCH de la cabecera pública no dicen PROJECT_VERSION, para que la
# versión que ve un programa al compilar no pueda apartarse de la de la biblioteca.
function(zelvar_comprobar_version_cabecera cabecera)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${cabecera}")
  file(STRINGS "${cabecera}" lineas REGEX "^#define ZELVAR_VERSION_(MAJOR|MINOR|PATCH) ")
  foreach(parte MAJOR MINOR PATCH)
    set(valor "")
    foreach(linea IN LISTS lineas)
      if(linea MATCHES "^#define ZELVAR_VERSION_${parte} +([0-9]+)$")
        set(valor "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    list(APPEND version "${valor}")
  endforeach()
  list(JOIN version "." version)
  if(NOT version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${cabecera} dice la versión \"${version}\" y el proyecto ${PROJECT_VERSION}: "
                        "iguala las macros ZELVAR_VERSION_* con project(VERSION) del CMakeLists raíz.")
  endif()
endfunction()
