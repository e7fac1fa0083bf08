// Loopback TCP primitives for the diagnostic console. Part of the platform
// layer: the only place that calls the socket API.
#ifndef RT_BASE_PLATFORMNET_H
#define RT_BASE_PLATFORMNET_H

#include <cstddef>
#include <vector>

#include "recordtransfer/rt_types.h"

namespace plat {

using Socket = int;
constexpr Socket kNoSocket = -1;

// Listens on 127.0.0.1:port (0: any free port). Returns kNoSocket on failure.
Socket NetListenLoopback(u16 port);
// Port a listening socket is bound to; 0 on failure.
u16 NetLocalPort(Socket listener);
// Accepts one pending connection without blocking; kNoSocket when none.
Socket NetAccept(Socket listener);
// Waits up to timeout_ms for any socket to become readable (or hang up).
// readable[i] is set for each socket that has something to read.
bool NetWaitReadable(const std::vector<Socket>& sockets, int timeout_ms, std::vector<bool>* readable);
// Reads what is there: >0 bytes, 0 when the peer closed, -1 on error.
long NetRecv(Socket s, void* buf, size_t size);
// Sends without blocking and without SIGPIPE; bytes sent or -1.
long NetSend(Socket s, const void* buf, size_t size);
void NetClose(Socket s);
// A client connection to 127.0.0.1:port (for tests and tools); kNoSocket on failure.
Socket NetConnectLoopback(u16 port);

}  // namespace plat

#endif  // RT_BASE_PLATFORMNET_H
