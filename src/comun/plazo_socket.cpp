/*
 * Converts the duration to a timeval and sets it as both receive and send timeout; 1500 ms gives
 * tv_sec 1 and tv_usec 500000.
 */
#include "comun/plazo_socket.hpp"

#include <sys/socket.h>
#include <sys/time.h>

namespace zelvar {

bool poner_plazo_socket(int fd, std::chrono::milliseconds plazo) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(plazo).count();
    timeval t{};
    t.tv_sec = static_cast<time_t>(us / 1000000);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t) == 0;
}

}  // namespace zelvar
