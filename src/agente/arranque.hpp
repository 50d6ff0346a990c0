// Secuencia de arranque del agente.
#pragma once

#include "agente/linea_de_ordenes.hpp"

namespace zelvar {

// Construye el estado del agente, espera al servidor (si lo hay), averigua la tabla, crea o
// readjunta la caché, abre el lector de disco (si hay fichero), registra el encabezado, abre el
// socket, arranca el informe por minuto y acepta conexiones para siempre. Solo vuelve lanzando:
// entonces el informe ya se paró y el estado ya se desmontó (o, si pudo haber conexiones vivas,
// se deja en su sitio hasta el final del proceso).
[[noreturn]] void arrancar(const Opciones& opciones);

}  // namespace zelvar
