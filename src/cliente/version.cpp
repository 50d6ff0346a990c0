// zelvar_version(): la versión de la biblioteca. ZELVAR_VERSION_TEXTO la pone el CMakeLists raíz
// (project VERSION); aquí se comprueba además contra las macros de la cabecera pública.
#include <string_view>

#include "zelvar/zelvar.h"

#define ZELVAR_TEXTO_(x) #x
#define ZELVAR_TEXTO(x) ZELVAR_TEXTO_(x)

static_assert(std::string_view(ZELVAR_TEXTO(ZELVAR_VERSION_MAJOR) "." ZELVAR_TEXTO(ZELVAR_VERSION_MINOR) "." ZELVAR_TEXTO(
                  ZELVAR_VERSION_PATCH)) == ZELVAR_VERSION_TEXTO,
              "las macros ZELVAR_VERSION_* de zelvar.h no dicen la versión del proyecto");

extern "C" const char* zelvar_version(void) { return ZELVAR_VERSION_TEXTO; }
