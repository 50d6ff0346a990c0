// Enlace de un Cliente con el fichero de caché compartida de su tabla.
#pragma once

#include "cliente/cliente.hpp"

namespace zelvar {

// Mapea el fichero de caché de la tabla de `info` si existe, es aceptable (fichero regular que
// otros no pueden escribir, del usuario del agente del socket conectado, del propio proceso o de
// root) y es válido, y sustituye con él la caché actual; lo suelta si su ancho no es el de la
// tabla. Un fichero ausente o no válido deja la caché como estaba; uno rechazado o que no se
// puede abrir también, y un mapeo fallido la suelta: estos dos casos se dicen en `avisos` una
// vez ("zelvar: no se usa la caché compartida <ruta>: <motivo>; se sigue sin ella"), y otra vez
// solo tras haberse adjuntado bien. Próxima revisión en 30 s.
void adjuntar_cache(Cliente& c) ZELVAR_REQUIERE(c.mutex);

// Cada 30 s como mucho: adjunta la caché si no hay, o la cambia si el fichero de su ruta ya no
// es el mismo (otro inodo, o ninguno). Solo avisa a través de `adjuntar_cache`.
void revisar_cache(Cliente& c) ZELVAR_REQUIERE(c.mutex);

}  // namespace zelvar
