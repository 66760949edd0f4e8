// A bare client of the simulator's packet port, for the simulator's own tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Simulator.h"

namespace simclient {

// A socket connected to the simulator's port 6653; -1 when the connect fails.
inline int connectTo(const bertsim::Simulator& sim)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(6653);
    ::inet_pton(AF_INET, sim.address().c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace simclient
