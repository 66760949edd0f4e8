// Instruments whose replies the simulator does not play: a test-local instrument on port 6653
// answers each request as the test scripts it, over real TCP, so the link meets reply shapes,
// lengths and stray bytes exactly as a test needs them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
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

// One accepted connection as the script sees it.
class Peer {
public:
    Peer(int socket, const std::atomic<bool>& stopping) : fd(socket), stop(stopping) {}

    void send(const Bytes& bytes) const
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    void pause(std::chrono::milliseconds wait) const { std::this_thread::sleep_for(wait); }
    // Ends the connection both ways, as an instrument that closes it does.
    void close() const { ::shutdown(fd, SHUT_RDWR); }
    bool stopping() const { return stop.load(); }

private:
    int fd;
    const std::atomic<bool>& stop;
};

// Requests as they come in, numbered from 0 over the connection's life (the probe's
// connection sends none); the script writes each reply.
using Script = std::function<void(const Peer&, size_t number, const Bytes& request)>;
// What the instrument sends of its own accord on a connection it has just accepted, numbered
// from 0 (the probe's) over the instrument's life; nothing by default.
using Greeting = std::function<void(const Peer&, size_t connection)>;

class FakeInstrument {
public:
    // On the first loopback address where port 6653 is free; null when none is.
    static std::unique_ptr<FakeInstrument> start(Script script, Greeting greeting = nullptr)
    {
        const unsigned base = (static_cast<unsigned>(::getpid()) % 250u) * 200u;
        for (unsigned attempt = 0; attempt < 500; ++attempt) {
            const unsigned n = (base + attempt) % 50000u;
            std::string address = "127.3." + std::to_string(n / 250) + "." + std::to_string(2 + n % 250);
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(6653);
            sa.sin_addr.s_addr = ::inet_addr(address.c_str());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 4) == 0)
                return std::unique_ptr<FakeInstrument>(
                    new FakeInstrument(fd, address, std::move(script), std::move(greeting)));
            ::close(fd);
        }
        return nullptr;
    }

    ~FakeInstrument()
    {
        stop = true;
        server.join();
        ::close(listenFd);
    }

    const std::string& address() const { return where; }

private:
    FakeInstrument(int fd, std::string address, Script script, Greeting greeting)
        : listenFd(fd),
          where(std::move(address)),
          answer(std::move(script)),
          greet(std::move(greeting)),
          server([this] { serve(); })
    {
    }

    // Waits for `fd` to be readable; false once the instrument stops.
    bool readable(int fd) const
    {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    // A register request is 137 bytes, a stream request 1024; false at the end of the link.
    bool readRequest(int fd, Bytes& request) const
    {
        request.clear();
        size_t size = 1;
        while (request.size() < size) {
            if (!readable(fd)) return false;
            uint8_t chunk[1024];
            ssize_t n = ::recv(fd, chunk, size - request.size(), 0);
            if (n <= 0) return false;
            request.insert(request.end(), chunk, chunk + n);
            size = request[0] == 0xF0 ? 137 : 1024;
        }
        return true;
    }

    // Each connection is served in a thread of its own, so that a script still busy on an
    // old connection holds up no new one.
    void serve()
    {
        std::vector<std::thread> connections;
        while (readable(listenFd)) {
            int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0) continue;
            const size_t connection = accepted++;
            connections.emplace_back([this, fd, connection] {
                Peer peer(fd, stop);
                if (greet) greet(peer, connection);
                Bytes request;
                while (readRequest(fd, request)) answer(peer, number++, request);
                ::close(fd);
            });
        }
        for (auto& connection : connections) connection.join();
    }

public:
    // Connections accepted so far, the probe's included.
    size_t connections() const { return accepted.load(); }

private:
    int listenFd;
    std::string where;
    Script answer;
    Greeting greet;
    std::atomic<bool> stop{false};
    std::atomic<size_t> number{0};
    std::atomic<size_t> accepted{0};
    std::thread server;
};

// A link to a fake instrument, opened.
struct FakeLink {
    explicit FakeLink(Script script, Greeting greeting = nullptr)
        : instrument(FakeInstrument::start(std::move(script), std::move(greeting)))
    {
        if (instrument == nullptr) return;
        handle = qxconnection_createInstance(instrument->address().c_str());
        if (handle != nullptr && qxconnection_openConnection(handle) != 1) {
            qxconnection_destroyInstance(handle);
            handle = nullptr;
        }
    }
    ~FakeLink()
    {
        if (handle != nullptr) {
            qxconnection_closeConnection(handle);
            qxconnection_destroyInstance(handle);
        }
    }

    std::unique_ptr<FakeInstrument> instrument;
    qxconnection* handle = nullptr;
};

// The bytes the fake instrument holds at a device address: never 0xEE, its padding.
uint8_t deviceByte(uint32_t address) { return static_cast<uint8_t>(0x40 + address % 64); }

// The data a stream read of one block asks for.
Bytes blockData(const Bytes& request)
{
    const size_t length = static_cast<size_t>(request[3]) << 8 | request[4];
    const uint32_t address = static_cast<uint32_t>(request[5]) << 16 | static_cast<uint32_t>(request[6]) << 8 |
                             request[7];
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) data[i] = deviceByte(address + static_cast<uint32_t>(i));
    return data;
}

constexpr uint8_t kPadding = 0xEE;

// An instrument that pads its read replies to a whole packet, the padding sent apart 2 ms
// after the data. A first read that asks a whole packet is answered exactly, and shows
// nothing of the padding: the reads that follow must still get their own data, not the
// padding of the one before.
TEST(OddInstrument, PaddingSentApartAfterAFirstReadOfAWholePacket)
{
    FakeLink link([](const Peer& peer, size_t, const Bytes& request) {
        Bytes data = blockData(request);
        peer.send(data);
        if (data.size() >= 1024) return;
        peer.pause(std::chrono::milliseconds(2));
        peer.send(Bytes(1024 - data.size(), kPadding));
    });
    ASSERT_NE(link.handle, nullptr);
    uint8_t reply[1024];
    int id = -1;
    Block_Info whole{0, 1024};
    ASSERT_EQ(qxconnection_streamRead(link.handle, 0x00, 1, &whole, reply, &id), 1);
    EXPECT_EQ(reply[1023], deviceByte(1023));
    for (uint32_t address : {0x100u, 0x208u, 0x310u, 0x418u}) {
        SCOPED_TRACE(address);
        Block_Info block{static_cast<int32_t>(address), 8};
        std::memset(reply, 0, sizeof reply);
        ASSERT_EQ(qxconnection_streamRead(link.handle, 0x00, 1, &block, reply, &id), 1);
        Bytes expected(8);
        for (uint32_t i = 0; i < 8; ++i) expected[i] = deviceByte(address + i);
        EXPECT_EQ(Bytes(reply, reply + 8), expected);
    }
}

// A register reply of the given length: F0h, the value low byte first, zeros after it.
Bytes registerReply(size_t length, uint16_t value)
{
    Bytes reply(length, 0x00);
    reply[0] = 0xF0;
    reply[1] = static_cast<uint8_t>(value & 0xFF);
    reply[2] = static_cast<uint8_t>(value >> 8);
    return reply;
}

// The link's inbox holds 2048 bytes, and a first reply is taken whole however long it is,
// what does not fit thrown away as it comes; the link goes on serving the requests after it.
TEST(OddInstrument, FirstReplyOfAnyLengthIsTaken)
{
    for (size_t length : {2047, 2048, 2049, 5000}) {
        SCOPED_TRACE(length);
        FakeLink link([&](const Peer& peer, size_t number, const Bytes&) {
            peer.send(registerReply(number == 0 ? length : 4, static_cast<uint16_t>(0x1860 + number)));
        });
        ASSERT_NE(link.handle, nullptr);
        uint16_t buffer[512] = {};
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
        for (int n = 0; n <= 2; ++n) {
            ASSERT_EQ(qxconnection_accessRegister(link.handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 1);
            EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x1860 + n);
        }
    }
}

// After a call that failed while its connection stays open, bytes that keep trickling in on
// that connection never reach the next call: it is made on a new connection, at once, whether
// they come while the next call is made (a reply whose bytes keep coming fails its call after
// about 2 s) or only later (a call cut short before they begin).
TEST(OddInstrument, StrayBytesAfterAFailedCallStayOnTheOldConnection)
{
    const struct {
        const char* name;
        int cutMs;     // the first call's wait scope, 0 for none
        int silentMs;  // how long the instrument waits before the stray bytes
    } cases[] = {{"while the next call is made", 0, 0}, {"only later", 300, 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink link([&](const Peer& peer, size_t number, const Bytes&) {
            if (number > 0) {
                peer.send(registerReply(4, static_cast<uint16_t>(0x1860 + number)));
                return;
            }
            // 3000 bytes, then a byte every 50 ms for longer than any call waits.
            peer.pause(std::chrono::milliseconds(c.silentMs));
            peer.send(Bytes(3000, 0x00));
            const auto end = Clock::now() + std::chrono::seconds(12);
            while (!peer.stopping() && Clock::now() < end) {
                peer.send(Bytes{0x5A});
                peer.pause(std::chrono::milliseconds(50));
            }
        });
        ASSERT_NE(link.handle, nullptr);
        uint16_t buffer[512] = {};
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
        {
            std::optional<tessarin::WaitScope> cut;
            if (c.cutMs > 0) cut.emplace(-1, std::chrono::milliseconds(c.cutMs));
            ASSERT_EQ(qxconnection_accessRegister(link.handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 0);
        }
        const size_t connections = link.instrument->connections();
        const auto start = Clock::now();
        ASSERT_EQ(qxconnection_accessRegister(link.handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 1);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x1861);
        EXPECT_EQ(link.instrument->connections(), connections + 1);
        for (int n = 2; n <= 3; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(qxconnection_accessRegister(link.handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 1);
            EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x1860 + n);
        }
        EXPECT_EQ(link.instrument->connections(), connections + 1);
    }
}

// An instrument that answers a register read after the link's 10 s time-out: the late reply
// never becomes the reply to the next read, which is made on a new connection and gets the
// value of the register it asked.
TEST(OddInstrument, ReplyAfterTheTimeOutIsNotTakenByTheNextRequest)
{
    FakeLink link([](const Peer& peer, size_t number, const Bytes& request) {
        const uint16_t address = static_cast<uint16_t>(request[4] | (request[5] & 0x07) << 8);
        if (number == 1) peer.pause(std::chrono::milliseconds(10500));
        // Six bytes a reply: a length the link learns.
        peer.send(registerReply(6, static_cast<uint16_t>(0x4000 + address)));
    });
    ASSERT_NE(link.handle, nullptr);
    uint16_t buffer[512] = {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    ASSERT_EQ(qxconnection_accessRegister(link.handle, REGACCESS_READ, RegisterInfo{0, 0x10}, buffer), 1);
    const auto start = Clock::now();
    EXPECT_EQ(qxconnection_accessRegister(link.handle, REGACCESS_READ, RegisterInfo{0, 0x11}, buffer), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(9));
    // Sent before the late reply comes, and after it.
    for (uint16_t address : {0x12, 0x13}) {
        SCOPED_TRACE(address);
        std::memset(buffer, 0, sizeof buffer);
        ASSERT_EQ(qxconnection_accessRegister(link.handle, REGACCESS_READ, RegisterInfo{0, address}, buffer), 1);
        EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x4000 + address);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
}

// Whether the instrument answered a request at all is counted from the request on: bytes
// that came before it, thrown away by the look for stray bytes, are no answer.
TEST(OddInstrument, BytesBeforeARequestAreNoAnswerToIt)
{
    FakeLink link([](const Peer& peer, size_t number, const Bytes&) {
        if (number > 0) {
            while (!peer.stopping()) peer.pause(std::chrono::milliseconds(20));
            return;
        }
        peer.send(registerReply(4, 0x1863));
        // Once the reply is taken (the line quiet for 200 ms), stray bytes for a second, then
        // nothing ever again.
        peer.pause(std::chrono::milliseconds(250));
        for (int i = 0; i < 20; ++i) {
            peer.send(Bytes{0x5A});
            peer.pause(std::chrono::milliseconds(50));
        }
    });
    ASSERT_NE(link.handle, nullptr);
    uint16_t buffer[512] = {};
    ASSERT_EQ(qxconnection_accessRegister(link.handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 1);
    // The stray bytes have begun to come, and go on coming after the look.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tessarin::Connection& connection = *link.handle->connection;
    connection.countFromNextRequest();
    {
        // The read's own 10 s are not needed to see that nothing answered it.
        tessarin::WaitScope shorter(-1, std::chrono::milliseconds(2000));
        EXPECT_EQ(qxconnection_accessRegister(link.handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 0);
    }
    EXPECT_TRUE(connection.silentSinceCountedRequest());
}

// An instrument that sends 8 bytes after the data of every read, an unasked packet too. A
// first read of 1017 to 1023 bytes gets 1025 to 1031 bytes: no padding to a whole packet but
// the same trailer, so every packet a receive takes after a read of a whole packet starts
// where the instrument started it.
TEST(OddInstrument, TrailerAfterAFirstReadOfNearlyAWholePacketIsNoPadding)
{
    constexpr size_t kTrailer = 8;
    const auto packetByte = [](size_t packet, size_t i) { return static_cast<uint8_t>(0x10 * packet + i % 13); };
    for (int32_t first : {1017, 1020, 1023}) {
        SCOPED_TRACE(first);
        FakeLink link([&](const Peer& peer, size_t, const Bytes& request) {
            Bytes data = blockData(request);
            data.insert(data.end(), kTrailer, 0xEE);
            peer.send(data);
            if (data.size() < 1024 + kTrailer) return;
            // Reads of a whole packet are followed by two packets sent unasked.
            for (size_t packet = 1; packet <= 2; ++packet) {
                peer.pause(std::chrono::milliseconds(20));
                Bytes unasked(1024 + kTrailer, 0xEE);
                for (size_t i = 0; i < 1024; ++i) unasked[i] = packetByte(packet, i);
                peer.send(unasked);
            }
        });
        ASSERT_NE(link.handle, nullptr);
        uint8_t reply[1024];
        int id = -1;
        Block_Info learnt{0, first};
        ASSERT_EQ(qxconnection_streamRead(link.handle, 0x00, 1, &learnt, reply, &id), 1);
        for (int round = 0; round < 2; ++round) {
            Block_Info whole{0x400, 1024};
            ASSERT_EQ(qxconnection_streamRead(link.handle, 0x00, 1, &whole, reply, &id), 1);
            EXPECT_EQ(reply[0], deviceByte(0x400));
            EXPECT_EQ(reply[1023], deviceByte(0x400 + 1023));
            for (size_t packet = 1; packet <= 2; ++packet) {
                SCOPED_TRACE(packet);
                ASSERT_EQ(qxconnection_streamReceive(link.handle, reply), 1);
                Bytes expected(1024);
                for (size_t i = 0; i < 1024; ++i) expected[i] = packetByte(packet, i);
                EXPECT_EQ(Bytes(reply, reply + 1024), expected);
            }
        }
    }
}

// A packet the instrument sends unasked: 1024 bytes that tell `mark` apart, none of them 0xEE.
Bytes unaskedPacket(uint8_t mark)
{
    Bytes packet(1024);
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(mark + i % 11);
    return packet;
}

// A receive after an exchange that ended without its reply never takes that reply, which
// comes late on the old connection with an unasked packet behind it: it waits on a new
// connection, and gets the packet the instrument sends there.
TEST(OddInstrument, ReceiveAfterAnExchangeCutShortTakesNothingOfItsLateReply)
{
    FakeLink link(
        [](const Peer& peer, size_t number, const Bytes&) {
            if (number != 0) return;
            peer.pause(std::chrono::milliseconds(700));
            peer.send(Bytes{0xF0, 0x05, 0xA0, 0x00});
            peer.send(unaskedPacket(0x10));
        },
        [](const Peer& peer, size_t connection) {
            // The probe's is the first connection, the open's the second.
            if (connection < 2) return;
            peer.pause(std::chrono::milliseconds(100));
            peer.send(unaskedPacket(0x80));
        });
    ASSERT_NE(link.handle, nullptr);
    uint16_t buffer[512] = {};
    {
        tessarin::WaitScope cut(-1, std::chrono::milliseconds(300));
        ASSERT_EQ(qxconnection_accessRegister(link.handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 0);
    }
    // Once the late reply and the packet after it have come on the old connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const size_t connections = link.instrument->connections();
    uint8_t packet[1024] = {};
    {
        tessarin::WaitScope bound(-1, std::chrono::milliseconds(5000));
        ASSERT_EQ(qxconnection_streamReceive(link.handle, packet), 1);
    }
    EXPECT_EQ(Bytes(packet, packet + 1024), unaskedPacket(0x80));
    EXPECT_EQ(link.instrument->connections(), connections + 1);
}

// An instrument that sends a fixed number of bytes after the data of every stream read, its
// unasked packets too, as many as it likes: once a read has shown them, every read, of a few
// bytes or a whole packet, gets its own data, and a receive the packet the instrument sent.
TEST(OddInstrument, ATrailerOfAnyLengthIsLearntForEveryRead)
{
    for (size_t trailer : {size_t{8}, size_t{1024}, size_t{1076}, size_t{3000}, size_t{5000}}) {
        SCOPED_TRACE(trailer);
        FakeLink link([&](const Peer& peer, size_t, const Bytes& request) {
            Bytes data = blockData(request);
            const bool whole = data.size() == 1024;
            data.insert(data.end(), trailer, kPadding);
            peer.send(data);
            if (!whole) return;
            peer.pause(std::chrono::milliseconds(20));
            Bytes unasked = unaskedPacket(0x80);
            unasked.insert(unasked.end(), trailer, kPadding);
            peer.send(unasked);
        });
        ASSERT_NE(link.handle, nullptr);
        for (int32_t length : {24, 1000, 1024, 24, 1, 1024, 1000}) {
            SCOPED_TRACE(length);
            uint8_t reply[1024] = {};
            int id = -1;
            Block_Info block{0x200 + length, length};
            ASSERT_EQ(qxconnection_streamRead(link.handle, 0x00, 1, &block, reply, &id), 1);
            // The data, then as much of the trailer as the buffer holds; nothing beyond the reply.
            Bytes expected(1024, 0x00);
            for (size_t i = 0; i < expected.size() && i < static_cast<size_t>(length) + trailer; ++i)
                expected[i] = i < static_cast<size_t>(length)
                                  ? deviceByte(static_cast<uint32_t>(0x200 + length) + static_cast<uint32_t>(i))
                                  : kPadding;
            EXPECT_EQ(Bytes(reply, reply + 1024), expected);
            if (length == 1024) {
                ASSERT_EQ(qxconnection_streamReceive(link.handle, reply), 1);
                EXPECT_EQ(Bytes(reply, reply + 1024), unaskedPacket(0x80));
            }
        }
        // Every read went out on the connection opened first.
        EXPECT_EQ(link.instrument->connections(), 2u);
    }
}

// An instrument that closes the connection at once after a whole reply: the call that asked
// takes it, whether or not that kind of reply is learnt yet; the connection stays closed.
TEST(OddInstrument, AWholeReplyFollowedByTheInstrumentsCloseIsTaken)
{
    const struct {
        const char* name;
        bool stream;
        bool learntFirst;
    } cases[] = {
        {"register read, not learnt", false, false},
        {"register read, learnt", false, true},
        {"stream read, not learnt", true, false},
        {"stream read, learnt", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t closing = c.learntFirst ? 1 : 0;
        FakeLink link([&](const Peer& peer, size_t number, const Bytes& request) {
            if (request[0] == 0xF0) {
                peer.send(registerReply(6, static_cast<uint16_t>(0x1860 + number)));
            } else {
                Bytes data = blockData(request);
                data.insert(data.end(), 4, kPadding);
                peer.send(data);
            }
            if (number == closing) peer.close();
        });
        ASSERT_NE(link.handle, nullptr);
        uint16_t buffer[512] = {};
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
        uint8_t reply[1024] = {};
        int id = -1;
        Block_Info block{0x300, 8};
        for (size_t number = 0; number <= closing; ++number) {
            if (c.stream) {
                ASSERT_EQ(qxconnection_streamRead(link.handle, 0x00, 1, &block, reply, &id), 1);
                for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(reply[i], deviceByte(0x300 + i));
            } else {
                ASSERT_EQ(qxconnection_accessRegister(link.handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 1);
                EXPECT_EQ(bytes[1] | bytes[2] << 8, 0x1860 + static_cast<int>(number));
            }
        }
        EXPECT_EQ(qxconnection_accessRegister(link.handle, REGACCESS_READ, RegisterInfo{0, 0x14}, buffer), 0);
        EXPECT_EQ(qxconnection_streamRead(link.handle, 0x00, 1, &block, reply, &id), 0);
    }
}

}  // namespace
