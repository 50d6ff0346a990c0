// El enlace del agente con el servidor: un Cliente que no usa la caché compartida.
#pragma once

#include "zelvar/zelvar.h"

namespace zelvar {

// Como crear_cliente, pero el Cliente no se adjunta a la caché de su tabla: sus peticiones no
// buscan en ella ni tocan sus contadores y llevan al par exactamente los ids que reciben. Es el
// enlace del agente, que ya buscó en la caché (y contó) antes de pedir. Se destruye con
// destruir_cliente.
Cliente* crear_enlace_del_agente(const char* direcciones, char* error, int tam_error) noexcept;

}  // namespace zelvar
