// Puesta a punto del contenido de un fichero de caché recién mapeado por el agente
// (uso interno de la caché). Las dos operaciones suponen el cerrojo del agente tomado.
#pragma once

#include <cstdint>

#include "cliente/cache/formato_cache.hpp"

namespace zelvar::interno {

// Verdadero si la cabecera es la de un fichero inicializado para esta tabla y esta geometría.
bool cabecera_propia(CabeceraCache& h, std::uint64_t huella, std::uint64_t num_conjuntos, std::uint32_t ancho);

// Readjunte: vacía la ranura que quedó con secuencia impar si el agente anterior murió a mitad de
// una escritura (la que nombra `reservado` en la cabecera) y borra esa marca; lo demás se conserva.
// Si la marca no nombra una ranura posible, recorre todas. `fd` es el fichero mapeado en `h`.
void reparar_impares(int fd, CabeceraCache& h, Conjunto* conjuntos, std::uint64_t num_conjuntos);

// Pone a cero todas las ranuras, manecillas y reservados de los conjuntos sin que un lector que aún
// tenga el fichero mapeado pueda aceptar una mezcla de fila vieja y ceros.
void vaciar_ranuras(Conjunto* conjuntos, std::uint64_t num_conjuntos);

// Deja el fichero como recién creado: todo a cero salvo los campos fijos de la cabecera, con
// `magia` escrita la última. Con `ya_a_cero` (fichero recién creado) no toca los conjuntos.
void inicializar(int fd, bool ya_a_cero, CabeceraCache& h, Conjunto* conjuntos, std::uint64_t num_conjuntos,
                 std::uint64_t huella, std::uint32_t ancho);

}  // namespace zelvar::interno
