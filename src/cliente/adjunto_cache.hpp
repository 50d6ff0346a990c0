// Enlace de un Cliente con el fichero de caché compartida de su tabla.
#pragma once

#include "cliente/cliente.hpp"

namespace zelvar {

// Mapea el fichero de caché de la tabla de `info` si existe y es válido, y sustituye con él la
// caché actual; lo suelta si su ancho no es el de la tabla. Un fichero ausente o no válido deja
// la caché como estaba; un mapeo fallido la suelta. Nunca informa de nada. Próxima revisión en 30 s.
void adjuntar_cache(Cliente& c);

// Cada 30 s como mucho: adjunta la caché si no hay, o la cambia si el fichero de su ruta ya no
// es el mismo (otro inodo, o ninguno). Nunca informa de nada.
void revisar_cache(Cliente& c);

}  // namespace zelvar
