// La caché de páginas del sistema para un fichero: vaciarla, llenarla y ver cuánto tiene.
#pragma once

namespace zelvar::comparacion {

// Pide al sistema que suelte las páginas del fichero que tiene en memoria (sin tocar las de
// otros ficheros). Falla con std::runtime_error si el sistema no lo acepta.
void soltar_paginas(int fd);

// Lee el fichero entero para dejarlo en la caché de páginas. Falla con std::runtime_error.
void calentar_paginas(int fd);

// Fracción (0 a 1) de las páginas del fichero que están en memoria.
// Falla con std::runtime_error si no se puede saber.
double fraccion_residente(int fd);

}  // namespace zelvar::comparacion
