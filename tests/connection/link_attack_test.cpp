// The raw link against instruments that misbehave at the worst moments: replies cut by a
// time-out or a cancel, late replies racing a new connection, reconnects refused or never
// accepted, closes right after a reply, replies at the edge of their deadline, unasked packets
// after learnt trailers and selectors at the edges of the access word. Each call must get its
// own reply or fail, within its stated time, with no descriptor left behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bertdrive.h"
#include "connection/Connection.h"
#include "connection/WaitScope.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int openDescriptors()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One accepted connection as a script sees it. Sends to a connection the link has closed
// fail quietly, as they would on an instrument.
class Peer {
public:
    Peer(int socket, size_t index, const std::atomic<bool>& stopping) : fd(socket), number(index), stop(stopping) {}
    void send(const Bytes& bytes) const
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    // Sleeps in short steps, ending early when the instrument stops; bounded by `wait`.
    void pause(milliseconds wait) const
    {
        const auto until = Clock::now() + wait;
        while (!stop && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
    }
    void close() const { ::shutdown(fd, SHUT_RDWR); }
    size_t connection() const { return number; }

private:
    int fd;
    size_t number;
    const std::atomic<bool>& stop;
};

// Request numbers count over the instrument's life; connection numbers from 0 (the probe's).
using Script = std::function<void(const Peer&, size_t request, const Bytes&)>;
using Greeting = std::function<void(const Peer&)>;

// A stand-in instrument on port 6653 (or 7) of a loopback address of its own.
class Rig {
public:
    static std::unique_ptr<Rig> start(Script script, Greeting greeting = nullptr, uint16_t port = 6653)
    {
        const unsigned base = (static_cast<unsigned>(::getpid()) % 200u) * 240u;
        for (unsigned attempt = 0; attempt < 400; ++attempt) {
            const unsigned n = (base + attempt) % 48000u;
            std::string address = "127.9." + std::to_string(n / 240) + "." + std::to_string(3 + n % 240);
            // A bridge's address must not answer on port 6653, or the probe would find that.
            if (port != 6653) {
                int spare = listenOn(address, 6653);
                if (spare < 0) continue;
                ::close(spare);
            }
            int fd = listenOn(address, port);
            if (fd >= 0) return std::unique_ptr<Rig>(new Rig(fd, address, port, std::move(script), std::move(greeting)));
        }
        return nullptr;
    }
    ~Rig()
    {
        stop = true;
        server.join();
        std::lock_guard<std::mutex> lock(guard);
        if (listenFd >= 0) ::close(listenFd);
        for (int fd : filler) ::close(fd);
    }
    const std::string& address() const { return where; }
    size_t connections() const { return accepted.load(); }

    // Connects are refused from now on (the port is closed).
    void refuse()
    {
        std::lock_guard<std::mutex> lock(guard);
        // Shut at once: a close alone leaves the port listening while the server still polls it.
        ::shutdown(listenFd, SHUT_RDWR);
        ::close(listenFd);
        listenFd = -1;
    }
    // Connects are taken again.
    bool listenAgain()
    {
        std::lock_guard<std::mutex> lock(guard);
        if (listenFd >= 0) ::close(listenFd);
        listenFd = listenOn(where, port);
        for (int fd : filler) ::close(fd);
        filler.clear();
        accepting = true;
        return listenFd >= 0;
    }
    // The port listens but takes no connection: its queue is filled, so that a new connect
    // is never completed.
    void stopAccepting()
    {
        std::lock_guard<std::mutex> lock(guard);
        accepting = false;
        ::listen(listenFd, 0);
        for (int i = 0; i < 3; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in sa = socketAddress(where, port);
            ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            filler.push_back(fd);
        }
    }

private:
    static sockaddr_in socketAddress(const std::string& address, uint16_t port)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = ::inet_addr(address.c_str());
        return sa;
    }
    static int listenOn(const std::string& address, uint16_t port)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa = socketAddress(address, port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 16) == 0) return fd;
        ::close(fd);
        return -1;
    }

    Rig(int fd, std::string address, uint16_t port, Script script, Greeting greeting)
        : listenFd(fd), where(std::move(address)), port(port), answer(std::move(script)), greet(std::move(greeting)),
          server([this] { serve(); })
    {
    }

    bool readable(int fd) const
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 20) > 0;
    }
    // A register request is 137 bytes, a stream request 1024; on port 7 whatever one read brings.
    bool readRequest(int fd, Bytes& request) const
    {
        request.clear();
        size_t size = 1;
        while (request.size() < size) {
            while (!readable(fd))
                if (stop) return false;
            uint8_t chunk[1024];
            ssize_t n = ::recv(fd, chunk, port == 7 ? sizeof chunk : size - request.size(), 0);
            if (n <= 0) return false;
            request.insert(request.end(), chunk, chunk + n);
            size = port == 7 ? request.size() : request[0] == 0xF0 ? 137 : 1024;
        }
        return true;
    }
    void serve()
    {
        std::vector<std::thread> threads;
        while (!stop) {
            int fd = -1;
            {
                std::lock_guard<std::mutex> lock(guard);
                fd = listenFd;
            }
            if (fd < 0 || !accepting || !readable(fd)) {
                std::this_thread::sleep_for(milliseconds(10));
                continue;
            }
            int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
            if (c < 0) continue;
            const size_t index = accepted++;
            threads.emplace_back([this, c, index] {
                Peer peer(c, index, stop);
                if (greet) greet(peer);
                Bytes request;
                while (readRequest(c, request)) answer(peer, number++, request);
                ::close(c);
            });
        }
        for (auto& t : threads) t.join();
    }

    std::mutex guard;
    int listenFd;
    std::string where;
    uint16_t port;
    Script answer;
    Greeting greet;
    std::vector<int> filler;
    std::atomic<bool> accepting{true};
    std::atomic<bool> stop{false};
    std::atomic<size_t> number{0};
    std::atomic<size_t> accepted{0};
    std::thread server;
};

struct Link {
    explicit Link(Script script, Greeting greeting = nullptr) : rig(Rig::start(std::move(script), std::move(greeting)))
    {
        if (rig == nullptr) return;
        handle = qxconnection_createInstance(rig->address().c_str());
        if (handle != nullptr && qxconnection_openConnection(handle) != 1) {
            qxconnection_destroyInstance(handle);
            handle = nullptr;
        }
    }
    ~Link()
    {
        if (handle != nullptr) {
            qxconnection_closeConnection(handle);
            qxconnection_destroyInstance(handle);
        }
    }
    std::unique_ptr<Rig> rig;
    qxconnection* handle = nullptr;
};

// F0h, the value low byte first, then `trailer` bytes of 0x7E.
Bytes registerReply(uint16_t value, size_t trailer)
{
    Bytes reply(3 + trailer, 0x7E);
    reply[0] = 0xF0;
    reply[1] = static_cast<uint8_t>(value & 0xFF);
    reply[2] = static_cast<uint8_t>(value >> 8);
    return reply;
}
uint16_t valueOf(size_t request) { return static_cast<uint16_t>(0x5100 + request); }

// A packet sent unasked: 1024 bytes of `mark`, then `trailer` bytes of 0x7E.
Bytes unaskedPacket(uint8_t mark, size_t trailer)
{
    Bytes packet(1024 + trailer, 0x7E);
    std::fill(packet.begin(), packet.begin() + 1024, mark);
    return packet;
}

// A register read on the link; the value it returned, or none when it failed.
std::optional<uint16_t> readRegister(qxconnection* handle)
{
    uint16_t buffer[512] = {};
    if (qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer) != 1) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    return static_cast<uint16_t>(bytes[1] | bytes[2] << 8);
}

// A read that a wait scope's deadline ends after `limit`.
std::optional<uint16_t> readRegisterCut(qxconnection* handle, milliseconds limit)
{
    tessarin::WaitScope scope(-1, limit);
    return readRegister(handle);
}

// A read that the descriptor `cancel` ends once something raises it.
std::optional<uint16_t> readRegisterCancelledBy(qxconnection* handle, int cancel)
{
    tessarin::WaitScope scope(cancel);
    return readRegister(handle);
}

// Every trailer length, the reply whole or in pieces, and the third request's reply cut in
// the middle (halfway through its trailer, or its value) by a deadline or a cancel; its
// rest comes late on the old connection. The requests after it, and a receive, get their own
// bytes; descriptors stay flat.
TEST(LinkAttack, ReplyCutInTheMiddleThenRequestsAndAReceiveGetTheirOwn)
{
    const size_t trailers[] = {0, 1, 1023, 1024, 1025, 2048, 5000};
    for (size_t trailer : trailers) {
        for (bool pieces : {false, true}) {
            for (bool cancel : {false, true}) {
                SCOPED_TRACE("trailer " + std::to_string(trailer) + (pieces ? " in pieces" : " whole") +
                             (cancel ? ", cancelled" : ", deadline"));
                const int before = openDescriptors();
                // The instrument raises the cancel as it sends the first half: a cancel after a
                // fixed time may come once the 200 ms quiet wait that takes a short reply has
                // ended, when a loaded host wakes its thread late.
                const int cancelFd = ::eventfd(0, EFD_CLOEXEC);
                {
                    std::atomic<size_t> cutConnection{SIZE_MAX};
                    Link link(
                        [&](const Peer& peer, size_t n, const Bytes&) {
                            Bytes reply = registerReply(valueOf(n), trailer);
                            const size_t half = trailer == 0 ? 2 : 3 + trailer / 2;
                            if (n == 2) {
                                cutConnection = peer.connection();
                                peer.send(Bytes(reply.begin(), reply.begin() + static_cast<long>(half)));
                                if (cancel) {
                                    const uint64_t one = 1;
                                    (void)!::write(cancelFd, &one, sizeof one);
                                }
                                peer.pause(milliseconds(600));
                                peer.send(Bytes(reply.begin() + static_cast<long>(half), reply.end()));
                                // and an unasked packet on the old connection, never to be taken
                                peer.send(unaskedPacket(0xBD, 0));
                                return;
                            }
                            if (!pieces) {
                                peer.send(reply);
                            } else {
                                peer.send(Bytes(reply.begin(), reply.begin() + 2));
                                peer.pause(milliseconds(20));
                                peer.send(Bytes(reply.begin() + 2, reply.end()));
                            }
                            if (n == 3) {
                                peer.pause(milliseconds(50));
                                peer.send(unaskedPacket(0xA5, 0));
                            }
                        });
                    ASSERT_NE(link.handle, nullptr);
                    EXPECT_EQ(readRegister(link.handle), valueOf(0));
                    EXPECT_EQ(readRegister(link.handle), valueOf(1));
                    const auto start = Clock::now();
                    // Cut before the 200 ms quiet wait that would take a short reply ends.
                    EXPECT_EQ(cancel ? readRegisterCancelledBy(link.handle, cancelFd)
                                     : readRegisterCut(link.handle, milliseconds(120)),
                              std::nullopt);
                    EXPECT_LT(secondsSince(start), 0.4);
                    EXPECT_EQ(readRegister(link.handle), valueOf(3));
                    uint8_t packet[1024] = {};
                    ASSERT_EQ(qxconnection_streamReceive(link.handle, packet), 1);
                    EXPECT_EQ(packet[0], 0xA5);
                    EXPECT_EQ(packet[1023], 0xA5);
                    EXPECT_EQ(readRegister(link.handle), valueOf(4));
                }
                ::close(cancelFd);
                EXPECT_EQ(openDescriptors(), before);
            }
        }
    }
}

// A cut exchange followed at once by a receive: the receive waits on a new connection, and the
// late reply and the unasked packet the old one carries after it are never taken.
TEST(LinkAttack, ReceiveAfterACutExchangeTakesOnlyThePacketOfTheNewConnection)
{
    for (size_t trailer : {size_t{0}, size_t{1025}, size_t{5000}}) {
        SCOPED_TRACE(trailer);
        Link link(
            [&](const Peer& peer, size_t n, const Bytes&) {
                if (n == 1) {
                    peer.pause(milliseconds(400));  // the late reply, racing the reconnect
                    peer.send(registerReply(valueOf(n), trailer));
                    peer.send(unaskedPacket(0xBD, trailer));
                    return;
                }
                peer.send(registerReply(valueOf(n), trailer));
            },
            [](const Peer& peer) {
                // The third connection (probe, open, reconnect) offers a packet of its own.
                if (peer.connection() == 2) {
                    peer.pause(milliseconds(150));
                    peer.send(unaskedPacket(0xA5, 0));
                }
            });
        ASSERT_NE(link.handle, nullptr);
        EXPECT_EQ(readRegister(link.handle), valueOf(0));
        EXPECT_EQ(readRegisterCut(link.handle, milliseconds(200)), std::nullopt);
        uint8_t packet[1024] = {};
        const auto start = Clock::now();
        ASSERT_EQ(qxconnection_streamReceive(link.handle, packet), 1);
        EXPECT_LT(secondsSince(start), 2.0);
        EXPECT_EQ(packet[0], 0xA5);
        EXPECT_EQ(packet[1023], 0xA5);
        EXPECT_EQ(link.rig->connections(), 3u);
    }
}

// The reconnect after a cut exchange is refused, or never accepted: that call fails within
// the connect's 5 s, the next one tries again, descriptors stay flat, and once the port takes
// connections again the link works with what it learnt.
TEST(LinkAttack, ReconnectRefusedOrNeverAcceptedThenMoreCalls)
{
    for (bool neverAccepted : {false, true}) {
        SCOPED_TRACE(neverAccepted ? "never accepted" : "refused");
        Link link([&](const Peer& peer, size_t n, const Bytes&) {
            if (n == 1) peer.pause(milliseconds(500));
            peer.send(registerReply(valueOf(n), 7));
        });
        ASSERT_NE(link.handle, nullptr);
        EXPECT_EQ(readRegister(link.handle), valueOf(0));
        EXPECT_EQ(readRegisterCut(link.handle, milliseconds(150)), std::nullopt);
        if (neverAccepted)
            link.rig->stopAccepting();
        else
            link.rig->refuse();
        const int before = openDescriptors();
        // A connect never completed fails after 5 s; the system may complete one that the
        // instrument never serves, which then waits for its reply: 5 s and 10 s at the most.
        for (int call = 0; call < 2; ++call) {
            auto start = Clock::now();
            EXPECT_EQ(readRegister(link.handle), std::nullopt);
            EXPECT_LT(secondsSince(start), neverAccepted ? 15.8 : 0.5);
            // The instrument's end of the old connection may close meanwhile: never more.
            EXPECT_LE(openDescriptors(), before);
        }
        if (!neverAccepted) {
            uint8_t packet[1024];
            auto start = Clock::now();
            EXPECT_EQ(qxconnection_streamReceive(link.handle, packet), 0);
            EXPECT_LT(secondsSince(start), 0.5);
            EXPECT_LE(openDescriptors(), before);
        }
        ASSERT_TRUE(link.rig->listenAgain());
        // The request number the instrument sees next is 2: nothing of the failed calls went out.
        EXPECT_EQ(readRegister(link.handle), valueOf(2));
        EXPECT_EQ(readRegister(link.handle), valueOf(3));
    }
}

// The instrument closes right after a reply that is whole (of a learnt or an unlearnt kind),
// after part of its learnt trailer, or after its padding: that call gets its value, the next
// fails at once, and so does a receive.
TEST(LinkAttack, CloseRightAfterAReplyIsTakenAndTheLinkStaysClosed)
{
    const struct {
        const char* name;
        size_t trailer;       // what the instrument's replies carry after the value
        size_t sentAtClose;   // the bytes of the closing reply sent before the close
        size_t closingAt;     // the request the instrument closes after
    } cases[] = {
        {"unlearnt, whole", 5, 8, 0},
        {"learnt, whole", 5, 8, 1},
        {"learnt long trailer, whole", 5000, 5003, 1},
        {"part of the trailer", 5, 5, 1},
        {"part of a long trailer", 5000, 1500, 1},
        {"padding", 1021, 1024, 1},
        {"part of the padding", 1021, 600, 1},
        {"value only", 1025, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link([&](const Peer& peer, size_t n, const Bytes&) {
            Bytes reply = registerReply(valueOf(n), c.trailer);
            if (n != c.closingAt) return peer.send(reply);
            peer.send(Bytes(reply.begin(), reply.begin() + static_cast<long>(c.sentAtClose)));
            peer.close();
        });
        ASSERT_NE(link.handle, nullptr);
        for (size_t n = 0; n <= c.closingAt; ++n) {
            auto start = Clock::now();
            EXPECT_EQ(readRegister(link.handle), valueOf(n)) << "request " << n;
            EXPECT_LT(secondsSince(start), 0.6);
        }
        auto start = Clock::now();
        EXPECT_EQ(readRegister(link.handle), std::nullopt);
        uint8_t packet[1024];
        EXPECT_EQ(qxconnection_streamReceive(link.handle, packet), 0);
        EXPECT_EQ(readRegister(link.handle), std::nullopt);
        EXPECT_LT(secondsSince(start), 0.6);
        EXPECT_EQ(link.rig->connections(), 2u);
    }
}

// Trailers that change length between replies, sent whole: each request still gets its own
// value, whatever the link learnt before.
TEST(LinkAttack, TrailersChangingLengthBetweenReplies)
{
    const std::vector<std::vector<size_t>> runs = {
        {5, 10, 10, 5, 5},      {0, 1025, 1025, 0, 0},   {1021, 7, 7, 1021, 1021},
        {5000, 3, 3, 2048, 2048}, {1023, 1024, 1025, 1023, 1023},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(::testing::PrintToString(run));
        Link link([&](const Peer& peer, size_t n, const Bytes&) {
            peer.send(registerReply(valueOf(n), run[std::min(n, run.size() - 1)]));
        });
        ASSERT_NE(link.handle, nullptr);
        for (size_t n = 0; n < run.size(); ++n) EXPECT_EQ(readRegister(link.handle), valueOf(n)) << "request " << n;
    }
}

// After stream reads have taught a trailer, a packet sent unasked carries the same trailer:
// receives take it whole, and the request after them gets its own reply.
TEST(LinkAttack, UnaskedPacketsAfterALearntReadTrailer)
{
    for (size_t trailer : {size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{5000}}) {
        SCOPED_TRACE(trailer);
        Link link([&](const Peer& peer, size_t n, const Bytes& request) {
            if (request[0] == 0xF0) return peer.send(registerReply(valueOf(n), 4));
            Bytes reply(8 + trailer, 0x7E);
            std::fill(reply.begin(), reply.begin() + 8, static_cast<uint8_t>(n));
            peer.send(reply);
            if (n == 1) {
                peer.pause(milliseconds(30));
                peer.send(unaskedPacket(0xA1, trailer));
                peer.send(unaskedPacket(0xA2, trailer));
            }
        });
        ASSERT_NE(link.handle, nullptr);
        uint8_t reply[1024];
        Block_Info block{0x100, 8};
        for (int n = 0; n < 2; ++n) {
            int id = -1;
            ASSERT_EQ(qxconnection_streamRead(link.handle, 0x00, 1, &block, reply, &id), 1);
            EXPECT_EQ(reply[0], n);
            EXPECT_EQ(reply[7], n);
        }
        for (uint8_t mark : {0xA1, 0xA2}) {
            uint8_t packet[1024] = {};
            ASSERT_EQ(qxconnection_streamReceive(link.handle, packet), 1);
            EXPECT_EQ(packet[0], mark);
            EXPECT_EQ(packet[1023], mark);
        }
        EXPECT_EQ(readRegister(link.handle), valueOf(2));
    }
}

// A receive cut by its deadline halfway through a packet: the next receive must not take the
// rest of that packet as the start of its own.
TEST(LinkAttack, ReceiveAfterAReceiveCutMidPacketTakesAWholePacketOfItsOwn)
{
    Link link([&](const Peer& peer, size_t n, const Bytes&) {
        peer.send(registerReply(valueOf(n), 0));
        if (n != 1) return;
        Bytes first = unaskedPacket(0xA1, 0);
        peer.pause(milliseconds(50));
        peer.send(Bytes(first.begin(), first.begin() + 500));
        peer.pause(milliseconds(500));
        peer.send(Bytes(first.begin() + 500, first.end()));
        peer.send(unaskedPacket(0xA2, 0));
    });
    ASSERT_NE(link.handle, nullptr);
    // The register reply is learnt first: the packet's first bytes are not taken for the end of
    // a reply of a kind not learnt yet.
    EXPECT_EQ(readRegister(link.handle), valueOf(0));
    EXPECT_EQ(readRegister(link.handle), valueOf(1));
    uint8_t packet[1024] = {};
    {
        tessarin::WaitScope scope(-1, milliseconds(300));
        EXPECT_EQ(qxconnection_streamReceive(link.handle, packet), 0);
    }
    std::memset(packet, 0, sizeof packet);
    int got = -1;
    {
        // The rest of the cut packet and the next one come on the old connection: the receive
        // waits on a new one, where nothing comes.
        tessarin::WaitScope scope(-1, milliseconds(2000));
        got = qxconnection_streamReceive(link.handle, packet);
    }
    // Either it fails, or what it returns is one packet, not the tail of one and the head of the next.
    if (got == 1) {
        EXPECT_EQ(packet[0], packet[1023]) << "packet starts with " << int(packet[0]) << " and ends with "
                                           << int(packet[1023]);
    }
    EXPECT_EQ(readRegister(link.handle), valueOf(2));
}

// Replies at the edge of the register access's 10 s deadline on the raw link: one well
// within it is taken, one after it is not (the call ends at the deadline), and the request
// after it gets its own reply. A reply of a kind not learnt yet that comes whole 0.1 s before
// the deadline is not taken either: its wait for a quiet line ends at the deadline too.
TEST(LinkAttack, RegisterReplyAtTheDeadlineEdge)
{
    const struct {
        int delayMs;
        bool taken;
        bool learnt;
    } cases[] = {{9500, true, true},   {10500, false, true}, {9500, true, false},
                 {10500, false, false}, {9900, false, false}};
    std::vector<std::thread> runs;
    std::mutex report;
    std::vector<std::string> faults;
    for (const auto& c : cases) {
        runs.emplace_back([&, c] {
            const size_t late = c.learnt ? 1 : 0;
            Link link([&](const Peer& peer, size_t n, const Bytes&) {
                if (n == late) peer.pause(milliseconds(c.delayMs));
                peer.send(registerReply(valueOf(n), 6));
            });
            std::string where = std::to_string(c.delayMs) + (c.learnt ? " ms, learnt: " : " ms, unlearnt: ");
            auto fault = [&](const std::string& what) {
                std::lock_guard<std::mutex> lock(report);
                faults.push_back(where + what);
            };
            if (link.handle == nullptr) return fault("no link");
            if (c.learnt && readRegister(link.handle) != valueOf(0)) fault("first read");
            const auto start = Clock::now();
            const auto value = readRegister(link.handle);
            const double took = secondsSince(start);
            if (c.taken && value != valueOf(late)) fault("reply in time not taken");
            if (!c.taken && value.has_value()) fault("reply after the deadline taken");
            if (!c.taken && (took < 9.9 || took > 10.3)) fault("ended after " + std::to_string(took) + " s");
            if (readRegister(link.handle) != valueOf(late + 1)) fault("next request did not get its own reply");
        });
    }
    for (auto& t : runs) t.join();
    for (const auto& f : faults) ADD_FAILURE() << f;
}

// Stream exchanges and receives under a wait scope end at its deadline, whatever the reply's
// shape, and the late reply reaches no later call.
TEST(LinkAttack, StreamWaitsUnderAScopeEndAtItsDeadline)
{
    Link link([&](const Peer& peer, size_t n, const Bytes& request) {
        if (request[0] == 0xF0) return peer.send(registerReply(valueOf(n), 0));
        Bytes reply(8, static_cast<uint8_t>(n));
        if (n == 1) {
            peer.send(Bytes(reply.begin(), reply.begin() + 4));
            peer.pause(milliseconds(700));
            peer.send(Bytes(reply.begin() + 4, reply.end()));
            return;
        }
        peer.send(reply);
    });
    ASSERT_NE(link.handle, nullptr);
    uint8_t reply[1024];
    Block_Info block{0x100, 8};
    int id = -1;
    ASSERT_EQ(qxconnection_streamRead(link.handle, 0x00, 1, &block, reply, &id), 1);
    {
        tessarin::WaitScope scope(-1, milliseconds(250));
        const auto start = Clock::now();
        EXPECT_EQ(qxconnection_streamRead(link.handle, 0x00, 1, &block, reply, &id), 0);
        EXPECT_LT(secondsSince(start), 0.45);
    }
    {
        tessarin::WaitScope scope(-1, milliseconds(250));
        uint8_t packet[1024];
        const auto start = Clock::now();
        EXPECT_EQ(qxconnection_streamReceive(link.handle, packet), 0);
        EXPECT_LT(secondsSince(start), 0.45);
    }
    ASSERT_EQ(qxconnection_streamRead(link.handle, 0x00, 1, &block, reply, &id), 1);
    EXPECT_EQ(reply[0], 2);
    EXPECT_EQ(reply[7], 2);
}

// A stream read waits 100 s for its reply, on the raw link and under a wait scope that
// watches a cancel descriptor and has no deadline of its own, as every call of an instance
// does. A reply sent 50 ms before the deadline is taken; one sent 20, 50 or 80 ms after it
// never is, however late the system wakes the wait, and the read ends soon after the
// deadline; the next read gets its own reply. The cases run at once, each on an address of
// its own, so the test lasts the 100 s once.
TEST(LinkAttack, StreamReplyAtTheEdgeOfTheHundredSecondDeadline)
{
    const int offsetsMs[] = {-50, 20, 50, 80};
    std::vector<std::thread> runs;
    std::mutex report;
    std::vector<std::string> faults;
    for (bool scoped : {false, true}) {
        for (int offset : offsetsMs) {
            runs.emplace_back([&, scoped, offset] {
                const bool taken = offset < 0;
                Link link([&](const Peer& peer, size_t n, const Bytes&) {
                    if (n == 1) peer.pause(milliseconds(100000 + offset));
                    peer.send(Bytes(8, static_cast<uint8_t>(0xA0 + n)));
                });
                const std::string where = std::to_string(offset) + " ms" + (scoped ? ", scoped: " : ", raw: ");
                auto fault = [&](const std::string& what) {
                    std::lock_guard<std::mutex> lock(report);
                    faults.push_back(where + what);
                };
                if (link.handle == nullptr) return fault("no link");
                Block_Info block{0x100, 8};
                uint8_t reply[1024] = {};
                int id = -1;
                // The first reply teaches the link the read's reply length.
                if (qxconnection_streamRead(link.handle, 0x00, 1, &block, reply, &id) != 1 || reply[0] != 0xA0)
                    fault("first read");
                std::fill(std::begin(reply), std::end(reply), 0);
                const int cancel = ::eventfd(0, EFD_CLOEXEC);
                int result = -1;
                const auto start = Clock::now();
                if (scoped) {
                    tessarin::WaitScope scope(cancel);
                    result = qxconnection_streamRead(link.handle, 0x00, 1, &block, reply, &id);
                } else {
                    result = qxconnection_streamRead(link.handle, 0x00, 1, &block, reply, &id);
                }
                const double took = secondsSince(start);
                ::close(cancel);
                if (taken && (result != 1 || reply[0] != 0xA1 || reply[7] != 0xA1))
                    fault("reply in time not taken after " + std::to_string(took) + " s");
                if (!taken && result != 0) fault("reply after the deadline taken after " + std::to_string(took) + " s");
                if (!taken && (took < 100.0 || took > 100.3)) fault("ended after " + std::to_string(took) + " s");
                std::fill(std::begin(reply), std::end(reply), 0);
                if (qxconnection_streamRead(link.handle, 0x00, 1, &block, reply, &id) != 1 || reply[0] != 0xA2)
                    fault("next read did not get its own reply");
            });
        }
    }
    for (auto& t : runs) t.join();
    for (const auto& f : faults) ADD_FAILURE() << f;
}

// Register selectors at the edges of the access word, on the packet interface and the bridge.
TEST(LinkAttack, RegisterSelectorsAtTheEdgesOnBothPorts)
{
    std::mutex seen;
    std::vector<Bytes> requests;
    Link packet([&](const Peer& peer, size_t n, const Bytes& request) {
        {
            std::lock_guard<std::mutex> lock(seen);
            requests.push_back(request);
        }
        peer.send(registerReply(valueOf(n), 1));
    });
    ASSERT_NE(packet.handle, nullptr);
    const struct {
        uint16_t block;
        uint16_t address;
        uint16_t word;  // the access word of a read, 0 for a refusal
    } cases[] = {
        {15, 0x7FF, 0x7FFF}, {0, 0x7FF, 0x07FF}, {15, 0, 0x7800}, {16, 0, 0},           {0, 0x800, 0},
        {15, 0x800, 0},      {16, 0x7FF, 0},     {0xFFFF, 0, 0},  {0, 0xFFFF, 0},        {0x8000, 0x8000, 0},
    };
    for (const auto& c : cases) {
        for (REGACCESS op : {REGACCESS_READ, REGACCESS_WRITE}) {
            SCOPED_TRACE(std::to_string(c.block) + "/" + std::to_string(c.address) + " op " + std::to_string(op));
            {
                std::lock_guard<std::mutex> lock(seen);
                requests.clear();
            }
            uint16_t buffer[512] = {0x4321};
            const int ok = qxconnection_accessRegister(packet.handle, op, RegisterInfo{c.block, c.address}, buffer);
            std::lock_guard<std::mutex> lock(seen);
            if (c.word == 0) {
                EXPECT_EQ(ok, 0);
                EXPECT_TRUE(requests.empty());
            } else {
                EXPECT_EQ(ok, 1);
                ASSERT_EQ(requests.size(), 1u);
                const uint16_t word = static_cast<uint16_t>(c.word | (op == REGACCESS_WRITE ? 0x8000 : 0));
                EXPECT_EQ(requests[0][4] | requests[0][5] << 8, word);
            }
        }
    }

    // The bridge: every address goes out, the block is ignored.
    auto bridge = Rig::start(
        [&](const Peer& peer, size_t, const Bytes& request) {
            {
                std::lock_guard<std::mutex> lock(seen);
                requests.push_back(request);
            }
            if (request.size() == 2) return peer.send({0x00, 0x00, 0x00, 0x00});  // binary mode
            if (request[0] == 0x03) return peer.send({0x03, 0x34, 0x12, 0xBA});
            peer.send({0x02, 0xBA});
        },
        nullptr, 7);
    if (bridge == nullptr) GTEST_SKIP() << "port 7 cannot be bound here";
    // The probe finds no port 6653 at the bridge's address.
    qxconnection* handle = qxconnection_createInstance(bridge->address().c_str());
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(qxconnection_openConnection(handle), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE("bridge " + std::to_string(c.block) + "/" + std::to_string(c.address));
        {
            std::lock_guard<std::mutex> lock(seen);
            requests.clear();
        }
        uint16_t buffer[512] = {};
        EXPECT_EQ(qxconnection_accessRegister(handle, REGACCESS_READ, RegisterInfo{c.block, c.address}, buffer), 1);
        EXPECT_EQ(buffer[0], 0x1234);
        std::lock_guard<std::mutex> lock(seen);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0][1] | requests[0][2] << 8, c.address);
    }
    qxconnection_closeConnection(handle);
    qxconnection_destroyInstance(handle);
}

// What another thread saw of an exchange's wait for the instrument while `call` ran, asking
// the link every millisecond.
struct SeenWait {
    Clock::time_point start;       // the call's
    Clock::time_point end;
    std::optional<Clock::time_point> first;  // the first and last time it was seen waiting
    std::optional<Clock::time_point> last;
    bool bound = false;  // whether it was seen waiting the bound
};

SeenWait watchWait(qxconnection* handle, milliseconds bound, const std::function<void()>& call)
{
    SeenWait seen;
    std::atomic<bool> done{false};
    std::thread asker([&] {
        while (!done) {
            const auto now = Clock::now();
            if (handle->connection->exchangeWaiting(milliseconds(0))) {
                if (!seen.first) seen.first = now;
                seen.last = now;
            }
            if (handle->connection->exchangeWaiting(bound)) seen.bound = true;
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    seen.start = Clock::now();
    call();
    seen.end = Clock::now();
    done = true;
    asker.join();
    return seen;
}

long long msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// An exchange waits for the instrument from its request until the bytes its caller needs are
// in: the stray bytes thrown away before the request (200 ms of quiet at least) and the quiet
// line after the reply (200 ms) are no part of it, on the packet port as on the bridge, for a
// request as for a receive. An exchange whose reply, or the bytes of it the caller needs, comes
// 1 s late is seen waiting for 250 ms. (When another thread sees an answer come depends on when
// the system runs the link's thread: the times here are the link's own waits.)
TEST(LinkAttack, AnExchangeWaitsForTheInstrumentOnlyUntilItsReplyIsIn)
{
    const milliseconds bound(250);
    const milliseconds late(150);
    const milliseconds tooLate(1000);
    // Well within the 200 ms the link spends at least, whatever the load.
    const milliseconds uncounted(150);
    const Bytes stray(5, 0x7E);
    // The stray bytes come only once the reply before them has been taken, and before the
    // next request looks.
    std::atomic<bool> replyTaken{false};
    const auto sendStray = [&](const Peer& peer) {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (!replyTaken && Clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
        peer.send(stray);
    };
    // Small segments may wait for the acknowledgement of the reply before them: the bytes are
    // looked for where the link will look.
    const auto awaitStray = [&](qxconnection* h) {
        replyTaken = true;
        const auto until = Clock::now() + std::chrono::seconds(5);
        uint8_t byte = 0;
        while (::recv(h->connection->getSocket(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 1 && Clock::now() < until)
            std::this_thread::sleep_for(milliseconds(1));
    };
    using Steps = std::function<void(qxconnection*)>;
    using Measured = std::function<bool(qxconnection*)>;  // true when it got its own reply
    const auto readsItsOwn = [](size_t n) {
        return [n](qxconnection* h) { return readRegister(h) == valueOf(n); };
    };
    const auto bridgeRead = [](qxconnection* h) {
        uint16_t buffer[512] = {};
        return qxconnection_accessRegister(h, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer) == 1 ? buffer[0] : 0;
    };
    enum Expect { Drained = 1, Quiet = 2, WaitsTheBound = 4 };
    const struct {
        const char* name;
        uint16_t port;
        Script script;
        Steps before;
        Measured measured;
        int expect;
    } cases[] = {
        {"a register reply 150 ms late, the first of its kind: a quiet line follows", 6653,
         [&](const Peer& peer, size_t n, const Bytes&) {
             peer.pause(late);
             peer.send(registerReply(valueOf(n), 1));
         },
         [](qxconnection*) {}, readsItsOwn(0), Quiet},
        {"a register reply 150 ms late after stray bytes: the line is cleared, a quiet line follows", 6653,
         [&](const Peer& peer, size_t n, const Bytes&) {
             if (n == 2) peer.pause(late);
             peer.send(registerReply(valueOf(n), 1));
             if (n == 1) sendStray(peer);
         },
         [&](qxconnection* h) {
             EXPECT_EQ(readRegister(h), valueOf(0));
             EXPECT_EQ(readRegister(h), valueOf(1));
             awaitStray(h);
         },
         readsItsOwn(2), Drained | Quiet},
        {"a receive whose packet comes 150 ms later, the first of its kind: a quiet line follows", 6653,
         [&](const Peer& peer, size_t n, const Bytes&) {
             peer.send(registerReply(valueOf(n), 1));
             if (n == 1) {
                 peer.pause(late);
                 peer.send(unaskedPacket(0xA5, 0));
             }
         },
         [&](qxconnection* h) {
             EXPECT_EQ(readRegister(h), valueOf(0));
             EXPECT_EQ(readRegister(h), valueOf(1));
         },
         [](qxconnection* h) {
             uint8_t packet[1024] = {};
             return qxconnection_streamReceive(h, packet) == 1 && packet[0] == 0xA5 && packet[1023] == 0xA5;
         },
         Quiet},
        {"a bridge reply 150 ms late after stray bytes: the line is cleared", 7,
         [&](const Peer& peer, size_t n, const Bytes& request) {
             if (request.size() == 2) return peer.send({0x00, 0x00, 0x00, 0x00});  // binary mode
             if (n == 2) peer.pause(late);
             peer.send({0x03, static_cast<uint8_t>(n), 0x12, 0xBA});
             if (n == 1) sendStray(peer);
         },
         [&](qxconnection* h) {
             EXPECT_EQ(bridgeRead(h), 0x1201);
             awaitStray(h);
         },
         [&](qxconnection* h) { return bridgeRead(h) == 0x1202; }, Drained},
        {"a register reply 1 s late, its kind learnt", 6653,
         [&](const Peer& peer, size_t n, const Bytes&) {
             if (n == 1) peer.pause(tooLate);
             peer.send(registerReply(valueOf(n), 1));
         },
         [&](qxconnection* h) { EXPECT_EQ(readRegister(h), valueOf(0)); }, readsItsOwn(1), WaitsTheBound},
        {"a register reply whose first byte comes at once and the value 1 s later", 6653,
         [&](const Peer& peer, size_t n, const Bytes&) {
             const Bytes reply = registerReply(valueOf(n), 1);
             peer.send(Bytes(reply.begin(), reply.begin() + 1));
             peer.pause(tooLate);
             peer.send(Bytes(reply.begin() + 1, reply.end()));
         },
         [](qxconnection*) {}, readsItsOwn(0), WaitsTheBound | Quiet},
        {"a bridge reply 1 s late", 7,
         [&](const Peer& peer, size_t n, const Bytes& request) {
             if (request.size() == 2) return peer.send({0x00, 0x00, 0x00, 0x00});
             peer.pause(tooLate);
             peer.send({0x03, static_cast<uint8_t>(n), 0x12, 0xBA});
         },
         [](qxconnection*) {}, [&](qxconnection* h) { return bridgeRead(h) == 0x1201; }, WaitsTheBound},
    };
    bool bridgeSkipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replyTaken = false;
        auto rig = Rig::start(c.script, nullptr, c.port);
        if (rig == nullptr && c.port == 7) {
            bridgeSkipped = true;
            continue;
        }
        ASSERT_NE(rig, nullptr);
        qxconnection* handle = qxconnection_createInstance(rig->address().c_str());
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(qxconnection_openConnection(handle), 1);
        c.before(handle);
        bool right = false;
        const SeenWait seen = watchWait(handle, bound, [&] { right = c.measured(handle); });
        EXPECT_TRUE(right) << "the call did not get its own reply";
        ASSERT_TRUE(seen.first && seen.last) << "never seen waiting";
        if (c.expect & WaitsTheBound) {
            EXPECT_TRUE(seen.bound) << "never seen waiting " << bound.count() << " ms";
        }
        const auto before = msBetween(seen.start, *seen.first);
        const auto after = msBetween(*seen.last, seen.end);
        if (c.expect & Drained) {
            EXPECT_GE(before, uncounted.count()) << "seen waiting " << before << " ms into the call";
        } else {
            EXPECT_LT(before, uncounted.count()) << "first seen waiting " << before << " ms into the call";
        }
        if (c.expect & Quiet) {
            EXPECT_GE(after, uncounted.count()) << "seen waiting " << after << " ms before the call returned";
        }
        qxconnection_closeConnection(handle);
        qxconnection_destroyInstance(handle);
    }
    if (bridgeSkipped) GTEST_SKIP() << "port 7 cannot be bound here: the bridge's cases did not run";
}
}  // namespace
