// Plazo sin progreso de las lecturas y escrituras bloqueantes de un socket.
#pragma once

#include <chrono>

namespace zelvar {

// Pone a `fd` el mismo plazo en SO_RCVTIMEO y SO_SNDTIMEO: una llamada bloqueante que no mueve
// ningún byte en ese tiempo vuelve con EAGAIN. false si setsockopt falla (errno lo dice).
bool poner_plazo_socket(int fd, std::chrono::milliseconds plazo);

}  // namespace zelvar
