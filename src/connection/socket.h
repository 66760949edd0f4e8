// The only code of the library that touches the network: IPv4 TCP client sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessarin::connectivity {

int createSocket();
// Whether inet_addr would read the text as an address rather than fail.
bool namesIPv4Address(const char* text);
// 0 = connected; -1 when binding failed or the connect failed at once; otherwise the
// socket's pending error, or 1 when the time-out expired. Time-out 0 = blocking connect.
int bindAndConnect(int socket, const char* remoteAddress, uint16_t remotePort, const char* localAddress,
                   uint16_t localPort, unsigned timeoutSeconds);
// Sends the whole buffer (a partial send is continued, not taken as success).
bool sendEthernetPacket(int socket, const void* buffer, size_t length, unsigned timeoutSeconds);
// Receives one reply: waits until at least minBytes have arrived (or the time-out ends) and
// takes what is queued by then, up to capacity; nothing arrived later is waited for.
// Returns the number of bytes received, or -1 on error, time-out or a peer that closed the
// connection. The time-out is a deadline: the wait ends there, and bytes that come after it
// are not taken (nor any that a receive finds once it has passed). A time-out of 0 takes
// only what is already queued. Inside a WaitScope the wait also ends when one of the scope's
// cancels is signalled or its deadline passes.
// Where no cancel can end it, it blocks in the receive itself, a slice at a time, so that a
// reply that comes whole costs one system call: outside a scope or in one of a deadline alone,
// and, in a scope whose cancels all come only against an exchange that has waited a while
// (see WaitScope), while the exchange, begun at `waitingSince`, is well short of that wait and
// no cancel is raised or being raised; then it polls the socket beside the cancels.
// `sliceArmed`, kept by the socket's owner (false for a new socket), tells whether the
// socket's receive time-out is set to the slice already.
long receiveReply(int socket, void* buffer, size_t capacity, size_t minBytes, unsigned timeoutSeconds,
                  bool& sliceArmed, std::chrono::steady_clock::time_point waitingSince);
// The same for a socket whose receive time-out is not kept track of (it sets it every time),
// with no exchange known to have begun: inside a wait scope with cancels it polls.
long receiveReply(int socket, void* buffer, size_t capacity, size_t minBytes, unsigned timeoutSeconds);
// One receive of at least one byte; false on error, time-out or a closed peer.
bool receiveEthernetPacket(int socket, void* buffer, size_t capacity, unsigned timeoutSeconds);
// Reads what arrives until `target` bytes have come (never more), until nothing has arrived
// for `quiet`, or until `end` (bytes found once it has passed are not counted): the first
// `capacity` bytes into the buffer, the rest thrown away as they come. Returns the bytes that came, kept or not, or -1 on error or when the
// current wait scope is cancelled or its deadline passes; `quietLine` tells whether it ended
// because the line fell quiet or the peer closed the connection, so that nothing more can
// come.
long receiveUntil(int socket, void* buffer, size_t capacity, size_t target, std::chrono::milliseconds quiet,
                  std::chrono::steady_clock::time_point end, bool& quietLine);
// Whether bytes have arrived that nothing has read yet; one non-blocking look, nothing taken.
bool bytesWaiting(int socket);
// How many bytes the peer has sent on the connection so far, read or not, as the system
// counts them; none when the system does not tell.
std::optional<uint64_t> bytesReceived(int socket);
// Throws away everything that arrives until nothing has arrived for `quiet` or the peer has
// closed the connection, so that the rest of an earlier reply is never taken as the reply to
// the next request. False when bytes still come after `limit`, on error, or when the wait
// scope ends the wait.
bool drain(int socket, std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
// Whether one of the current thread's wait scope's cancels is raised: a signal's by what it
// counts, without a system call; a bare descriptor's by a poll.
bool cancelRequested();
// Whether the peer has closed or reset the connection (its sending side at least), whatever
// it sent before that is still unread.
bool peerClosed(int socket);
int disconnectSocket(int socket);

}  // namespace tessarin::connectivity
