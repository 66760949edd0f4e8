/*
 * Simulates the instrument over TCP on a loopback address, with a packet port and a bridge port,
 * each served by its own accept thread and one thread per connection. serve() frames incoming
 * bytes into requests, and handle() builds each reply from shared state (byte space, registers,
 * module bridge, chips). logRequest then numbers and logs the request and binds any armed fault,
 * and deliver() sends the reply with that fault applied. All shared state sits behind mutex_, and
 * logChanged_ wakes test threads waiting on connections, requests or tickets. start() must succeed
 * before clients connect, and stop() shuts down every socket and joins every thread.
 */
#include "Simulator.h"

#include "ModuleBridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>

namespace bertsim {

namespace {

constexpr int kPacketPort = 6653;
constexpr int kBridgePort = 7;
// Frame sizes are fixed: a request starting 0xF0 is 137 bytes and one starting 0xF1 is 1024, and
// servePacket waits until the whole frame has arrived.
constexpr size_t kRegisterPacket = 137;
constexpr size_t kStreamPacket = 1024;
// What an instrument that sends bytes after a read's data sends there: not zeros, so that a
// reader that took them as data would show it.
constexpr uint8_t kTrailerByte = 0x5C;

// Binds without listening, so start() can reserve a port it does not serve. Returns -1 after
// closing the socket when the dotted address does not parse or the bind fails.
int bindListener(const std::string& address, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) return -1;
    // SO_REUSEADDR lets a new simulator rebind an address whose earlier connections are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Repeats partial sends until all n bytes are out, and retries on EINTR. An error or a zero-byte
// send reports failure, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool sendAll(int fd, const uint8_t* data, size_t n)
{
    while (n > 0) {
        ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        data += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

int hexDigit(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hexadecimal characters as one byte; -1 when they are not hexadecimal.
int hexByte(const uint8_t* p)
{
    int hi = hexDigit(p[0]);
    int lo = hexDigit(p[1]);
    // For the characters '3' and 'a' this gives 3*16+10 = 58.
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// What the module bridge's selection registers hold now.
ModuleBridge::Selection moduleSelection(const Simulator& sim)
{
    // Each register is read as a big-endian word from the byte space, so a register that was never
    // written reads 0xFFFF.
    return ModuleBridge::Selection{sim.word(ModuleBridge::kBank), sim.word(ModuleBridge::kPage),
                                   sim.word(ModuleBridge::kAddress), sim.word(ModuleBridge::kCount)};
}

}  // namespace

// The module bridge exists from construction on, so handle() uses module_ without a null check.
Simulator::Simulator(std::string address, bool packetPort, bool bridgePort)
    : address_(std::move(address)), packetPort_(packetPort), bridgePort_(bridgePort),
      module_(std::make_unique<ModuleBridge>())
{
}

Simulator::~Simulator() { stop(); }

// Binding port 0 on loopback only checks that sockets can be made at all; the answer itself rests
// on an effective user id of 0.
bool Simulator::canBindPrivilegedPorts()
{
    int fd = bindListener("127.0.0.1", 0);
    if (fd < 0) return false;
    ::close(fd);
    return ::geteuid() == 0;
}

bool Simulator::start()
{
    // Calling start() again while running changes nothing.
    if (running_) return true;
    const int ports[2] = {kPacketPort, kBridgePort};
    const bool enabled[2] = {packetPort_, bridgePort_};
    // Both ports are bound, but a failed bind aborts only for an enabled port. A disabled port
    // that fails to bind is left at -1.
    for (int i = 0; i < 2; ++i) {
        listenFds_[i] = bindListener(address_, ports[i]);
        // A port that is not served is still reserved when possible, so that a second
        // simulator cannot answer on it; it refuses connections since it never listens.
        if (listenFds_[i] < 0 && enabled[i]) {
            for (int& fd : listenFds_) {
                if (fd >= 0) ::close(fd);
                fd = -1;
            }
            return false;
        }
    }
    for (int i = 0; i < 2; ++i) {
        // Only enabled ports listen, with a backlog of 16. Any failure closes every descriptor, so
        // a failed start leaves nothing open.
        if (enabled[i] && ::listen(listenFds_[i], 16) != 0) {
            for (int& fd : listenFds_) {
                if (fd >= 0) ::close(fd);
                fd = -1;
            }
            return false;
        }
    }
    // waitReadable polls this eventfd next to each listening socket as the stop signal.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) {
        for (int& fd : listenFds_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        return false;
    }
    // running_ is set before the threads start, so that acceptLoop's loop condition holds on
    // entry.
    running_ = true;
    for (int i = 0; i < 2; ++i)
        if (enabled[i]) threads_.emplace_back(&Simulator::acceptLoop, this, listenFds_[i], ports[i]);
    return true;
}

// Counts connections open now, unlike connectionCount, which counts every connection ever
// accepted.
size_t Simulator::openConnections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clientFds_.size();
}

bool Simulator::waitForOpenConnections(size_t count, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 5 ms for an exact match, so a test can also wait for connections to close;
    // returns false at the deadline.
    while (openConnections() != count) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// While frozen, each connection thread stops in waitWhileFrozen after its next receive, so
// requests pile up unanswered until thaw().
void Simulator::freeze()
{
    std::lock_guard<std::mutex> lock(mutex_);
    frozen_ = true;
}

void Simulator::thaw()
{
    std::lock_guard<std::mutex> lock(mutex_);
    frozen_ = false;
    thawed_.notify_all();
}

void Simulator::waitWhileFrozen()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A drop of running_ also ends the wait, so that stop() is not held up by a frozen connection.
    thawed_.wait(lock, [this] { return !frozen_ || !running_; });
}

void Simulator::stop()
{
    // exchange lets only the first call after a successful start do the shutdown; any other call
    // only closes listening descriptors still open.
    if (running_.exchange(false)) {
        // Frozen connections wake to see the stop.
        std::lock_guard<std::mutex> lock(mutex_);
        thawed_.notify_all();
    } else {
        for (int& fd : listenFds_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        return;
    }
    // Never read, the event stays set: every accepting thread, waiting now or later, ends.
    const uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        // Closing the sockets below ends the waits all the same.
    }
    // shutdown rather than close, so the descriptors stay valid until the threads using them are
    // joined below.
    for (int fd : listenFds_)
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shutting down each client socket ends the blocking recv in its serve() thread.
        for (int fd : clientFds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joining an accept thread also waits for its connection threads, since acceptLoop joins them
    // before it returns.
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    for (int& fd : listenFds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ::close(stopFd_);
    stopFd_ = -1;
}

std::unique_ptr<Simulator> Simulator::startOnFreeAddress(bool packetPort, bool bridgePort)
{
    // When the bridge port is wanted but port 7 cannot be bound, this gives up before trying any
    // address.
    if (bridgePort && !canBindPrivilegedPorts()) return nullptr;
    // Spread concurrent test processes over different /24s so they rarely contend.
    static std::atomic<unsigned> next{0};
    // The process id picks one of 200 starting points, 250 addresses apart, and next advances
    // across calls. For pid 1234, base = 34*250 = 8500; with next at 0, n = 8500, which gives
    // 127.0.35.2.
    unsigned base = (static_cast<unsigned>(::getpid()) % 200u) * 250u;
    for (unsigned attempt = 0; attempt < 2000; ++attempt) {
        unsigned n = (base + next.fetch_add(1)) % 50000u;
        // The third octet runs from 1 to 200 and the fourth from 2 to 251, which covers 50000
        // loopback addresses.
        std::string address = "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(2 + n % 250);
        auto sim = std::make_unique<Simulator>(address, packetPort, bridgePort);
        if (sim->start()) {
            // Both ports reserved is what makes the address ours; without root port 7
            // cannot be reserved, and a test that needs it skips instead.
            if (sim->listenFds_[0] >= 0 && (sim->listenFds_[1] >= 0 || !canBindPrivilegedPorts()))
                return sim;
        }
    }
    // After 2000 addresses without success; each failed simulator closes its sockets as it is
    // destroyed.
    return nullptr;
}

// ---- State ------------------------------------------------------------------------------

void Simulator::setBytes(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Each byte is its own map entry, so writes of any length overlap byte by byte; address + i
    // wraps at 2^32.
    for (size_t i = 0; i < bytes.size(); ++i) space_[address + static_cast<uint32_t>(i)] = bytes[i];
}

std::vector<uint8_t> Simulator::bytes(uint32_t address, size_t count) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Bytes that were never written read as 0xFF.
    std::vector<uint8_t> out(count, 0xFF);
    for (size_t i = 0; i < count; ++i) {
        auto it = space_.find(address + static_cast<uint32_t>(i));
        if (it != space_.end()) out[i] = it->second;
    }
    return out;
}

void Simulator::setWord(uint32_t address, uint16_t value)
{
    // Stored big-endian: 0x1234 puts 0x12 at address and 0x34 at address + 1.
    setBytes(address, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
}

uint16_t Simulator::word(uint32_t address) const
{
    auto b = bytes(address, 2);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

void Simulator::setRegister(uint16_t block, uint16_t address, uint16_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The block fills the upper 16 bits of the key: block 2, address 0x0010 gives 0x00020010.
    registers_[static_cast<uint32_t>(block) << 16 | address] = value;
}

uint16_t Simulator::registerValue(uint16_t block, uint16_t address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registers_.find(static_cast<uint32_t>(block) << 16 | address);
    // A register that was never set reads 0xFFFF.
    return it == registers_.end() ? 0xFFFF : it->second;
}

void Simulator::setReadHandler(ReadHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // handle() copies the handlers under the lock and calls the copies, so a handler can be
    // replaced while requests are being served.
    readHandler_ = std::move(handler);
}

void Simulator::setWriteHandler(WriteHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    writeHandler_ = std::move(handler);
}

std::vector<Request> Simulator::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The log keeps only the latest kRequestLogLimit requests, while requestCount counts them all.
    return std::vector<Request>(log_.begin(), log_.end());
}

size_t Simulator::requestCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

void Simulator::clearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // total_ keeps counting, so request numbers, and the faults keyed by them, still refer to the
    // same requests after a clear.
    log_.clear();
}

size_t Simulator::connectionCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool Simulator::waitForConnections(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits on the cumulative count, which acceptLoop raises and signals under the same lock.
    return logChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return connections_ >= count; });
}

bool Simulator::waitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return logChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return total_ >= count; });
}

void Simulator::closeAtRequest(size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Faults are keyed by request number, counted from 0 across all connections. A new fault for
    // the same number replaces the old one.
    faults_[n] = Fault{Fault::Close};
}

void Simulator::resetAtRequest(size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[n] = Fault{Fault::Reset};
}

void Simulator::delayReply(size_t n, int milliseconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[n] = Fault{Fault::Delay, milliseconds};
}

void Simulator::dropReply(size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[n] = Fault{Fault::Drop};
}

void Simulator::clearFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
    armed_.clear();
    // A wait for a ticket just forgotten ends now.
    logChanged_.notify_all();
}

size_t Simulator::arm(Fault fault, RequestMatch match)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Tickets come from one counter, so each arming gets a distinct ticket.
    const size_t ticket = nextTicket_++;
    // Armed faults wait in arming order; logRequest binds the first one whose match accepts a
    // request (an empty match accepts any) and removes it.
    armed_.push_back(Armed{ticket, std::move(fault), std::move(match)});
    return ticket;
}

size_t Simulator::delayNextReply(int milliseconds, RequestMatch match)
{
    return arm(Fault{Fault::Delay, milliseconds}, std::move(match));
}

size_t Simulator::dropNextReply(RequestMatch match)
{
    return arm(Fault{Fault::Drop}, std::move(match));
}

size_t Simulator::closeAtNextRequest(RequestMatch match)
{
    return arm(Fault{Fault::Close}, std::move(match));
}

size_t Simulator::stopAnsweringAtNextRequest(RequestMatch match)
{
    return arm(Fault{Fault::Mute}, std::move(match));
}

// Waits until the ticket has been taken, or is no longer armed because clearFaults dropped it. It
// then returns the request number and request, or nullopt on time-out or clearing.
std::optional<std::pair<size_t, Request>> Simulator::armedRequest(size_t ticket, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto pending = [&] {
        return std::any_of(armed_.begin(), armed_.end(), [&](const Armed& a) { return a.ticket == ticket; });
    };
    logChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return taken_.count(ticket) != 0 || !pending(); });
    const auto it = taken_.find(ticket);
    if (it == taken_.end()) return std::nullopt;
    return it->second;
}

void Simulator::splitReply(size_t n, int parts, int gapMs, bool lateStart)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // a holds the number of parts (at least 1), b the gap in milliseconds, and lateStart makes the
    // first piece wait too.
    faults_[n] = Fault{Fault::Split, std::max(parts, 1), gapMs, {}, lateStart};
}

void Simulator::shortReply(size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // deliver sends half of the reply and then closes the connection.
    faults_[n] = Fault{Fault::Short};
}

void Simulator::changeReply(size_t n, std::function<void(std::vector<uint8_t>&)> change)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The function edits a copy of the reply before it is sent.
    faults_[n] = Fault{Fault::Change, 0, 0, std::move(change)};
}

void Simulator::padReadReplies(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lengths_.paddedReads = on;
}

void Simulator::setReplyLengths(const ReplyLengths& lengths)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lengths_ = lengths;
    // Each length is kept within the range parse accepts: a registerReply of 2 becomes 3, and one
    // of 5000 becomes 1024; readTrailer may be 0.
    lengths_.registerReply = std::clamp<size_t>(lengths_.registerReply, 3, kStreamPacket);
    lengths_.acknowledgement = std::clamp<size_t>(lengths_.acknowledgement, 1, kStreamPacket);
    lengths_.readTrailer = std::min(lengths_.readTrailer, kStreamPacket);
    lengths_.emptyRead = std::clamp<size_t>(lengths_.emptyRead, 1, kStreamPacket);
}

ReplyLengths Simulator::replyLengths() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lengths_;
}

namespace {

bool parseCount(const std::string& text, size_t low, size_t& value)
{
    // One to four decimal digits only, so stoul cannot throw or overflow. The value must lie in
    // [low, 1024], and value is untouched on failure.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const size_t v = std::stoul(text);
    if (v < low || v > kStreamPacket) return false;
    value = v;
    return true;
}

}  // namespace

// Reads "register,ack,reads[,empty]", where reads is "padded", "exact" or "+N". "8,4,+2" sets
// registerReply 8, acknowledgement 4 and readTrailer 2, and leaves emptyRead at the ReplyLengths
// default; on any failure into is untouched.
bool ReplyLengths::parse(const std::string& text, ReplyLengths& into)
{
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        // "8,,exact" gives three fields, one of them empty, and parseCount rejects the empty one.
        fields.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (fields.size() < 3 || fields.size() > 4) return false;
    ReplyLengths r;
    if (!parseCount(fields[0], 3, r.registerReply) || !parseCount(fields[1], 1, r.acknowledgement)) return false;
    if (fields[2] == "padded") {
        r.paddedReads = true;
    } else if (fields[2].size() > 1 && fields[2][0] == '+') {
        if (!parseCount(fields[2].substr(1), 1, r.readTrailer)) return false;
    } else if (fields[2] != "exact") {
        return false;
    }
    if (fields.size() == 4 && !parseCount(fields[3], 1, r.emptyRead)) return false;
    into = r;
    return true;
}

std::string ReplyLengths::describe() const
{
    // padded wins over any trailer, and all four fields are always written.
    std::string reads = paddedReads ? "padded" : readTrailer > 0 ? "+" + std::to_string(readTrailer) : "exact";
    return std::to_string(registerReply) + "," + std::to_string(acknowledgement) + "," + reads + "," +
           std::to_string(emptyRead);
}

void Simulator::stopAnsweringAt(size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end();)
        it = it->first >= n ? faults_.erase(it) : std::next(it);
    faults_[n] = Fault{Fault::Mute};
}

size_t Simulator::logRequest(const Request& req, bool answered)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(req);
    if (log_.size() > kRequestLogLimit) log_.pop_front();
    // Numbers start at 0 in arrival order across all connections and ports.
    size_t number = total_++;
    // Bound to the number here, under the same lock as the count, so that deliver() finds it.
    if (answered && faults_.count(number) == 0) {
        for (auto it = armed_.begin(); it != armed_.end(); ++it) {
            if (it->match && !it->match(req)) continue;
            faults_[number] = it->fault;
            taken_.emplace(it->ticket, std::make_pair(number, req));
            // taken_ holds at most kRequestLogLimit entries, so the result of an old ticket can be
            // gone.
            if (taken_.size() > kRequestLogLimit) taken_.erase(taken_.begin());
            armed_.erase(it);
            break;
        }
    }
    // Wakes waiters on request counts and on armed tickets.
    logChanged_.notify_all();
    return number;
}

// ---- Serving ----------------------------------------------------------------------------

bool Simulator::waitReadable(int fd) const
{
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // No time-out: a connection or the stop wakes the thread, nothing else.
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // Returns false when poll fails, when the eventfd is set, or when running_ is false.
        if (r <= 0 || p[1].revents != 0 || !running_) return false;
        return true;
    }
}

void Simulator::acceptLoop(int listenFd, int port)
{
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    // A std::list keeps each Worker at a fixed address, so the reference w held by its thread
    // stays valid while finished workers are removed.
    std::list<Worker> workers;
    while (running_) {
        if (!waitReadable(listenFd)) break;
        int fd = ::accept(listenFd, nullptr, nullptr);
        // Threads of connections that ended are joined as new ones come, not kept to the stop.
        workers.remove_if([](Worker& w) {
            if (!w.done) return false;
            w.thread.join();
            return true;
        });
        // A failed accept still ran the cleanup above and then goes back to waiting.
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++connections_;
            // clientFds_ lets stop() shut this connection down.
            clientFds_.push_back(fd);
            logChanged_.notify_all();
        }
        Worker& w = workers.emplace_back();
        w.thread = std::thread([this, fd, port, &w] {
            serve(fd, port);
            w.done = true;
        });
    }
    // Once running_ drops, every remaining worker is joined before the accept thread ends.
    for (auto& w : workers) w.thread.join();
}

void Simulator::serve(int fd, int port)
{
    std::vector<uint8_t> in;
    bool closed = false;
    while (running_ && !closed) {
        // A blocking receive: stop() shuts the connection down, which ends it.
        uint8_t chunk[4096];
        // recv returns 0 or fails when the peer closes or stop() shuts the socket down.
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        in.insert(in.end(), chunk, chunk + n);
        // The wait comes after the receive, so bytes already received are framed and answered only
        // on thaw.
        waitWhileFrozen();
        // Frame as many whole requests as have arrived; a partial one waits for more.
        for (;;) {
            size_t used = 0;
            // The handler sets used to the bytes it consumed and closed when the connection must
            // end; false means a partial request is waiting for more.
            bool progressed = port == kPacketPort ? servePacket(fd, in, used, closed) : serveBridge(fd, in, used, closed);
            if (used > 0) in.erase(in.begin(), in.begin() + static_cast<long>(used));
            if (!progressed || closed || in.empty()) break;
        }
    }
    // Closed as it leaves the list, so that a connection no longer listed holds no descriptor.
    std::lock_guard<std::mutex> lock(mutex_);
    // Dropped from both lists before the close, so the number cannot be taken by a new socket
    // while it is still listed.
    clientFds_.erase(std::remove(clientFds_.begin(), clientFds_.end(), fd), clientFds_.end());
    mutedFds_.erase(std::remove(mutedFds_.begin(), mutedFds_.end(), fd), mutedFds_.end());
    ::close(fd);
}

bool Simulator::servePacket(int fd, std::vector<uint8_t>& in, size_t& used, bool& closed)
{
    if (in.empty()) return false;
    size_t need;
    if (in[0] == 0xF0) {
        need = kRegisterPacket;
    } else if (in[0] == 0xF1) {
        need = kStreamPacket;
    } else {
        // Not a request start: the instrument skips the byte.
        used = 1;
        // A stray byte is consumed alone, so framing picks up again at the next 0xF0 or 0xF1.
        return true;
    }
    // A partial frame stays in the buffer until more bytes arrive.
    if (in.size() < need) return false;
    Request req;
    req.port = kPacketPort;
    req.received = std::chrono::steady_clock::now();
    req.raw.assign(in.begin(), in.begin() + static_cast<long>(need));
    used = need;
    const auto& b = req.raw;
    if (b[0] == 0xF0) {
        req.kind = RequestKind::RegisterAccess;
        // The access word is little-endian in bytes 4-5: bit 15 marks a write, bits 11-14 give the
        // block and bits 0-10 the address. 0x8812 is a write to block 1, address 0x012.
        req.accessWord = static_cast<uint16_t>(b[4] | b[5] << 8);
        req.write = (req.accessWord & 0x8000) != 0;
        req.block = (req.accessWord >> 11) & 0x0F;
        req.address = req.accessWord & 0x07FF;
        req.value = static_cast<uint16_t>(b[6] | b[7] << 8);
    } else {
        req.commandByte = b[1];
        // Command 0x1D is kept whole; any other command keeps only its upper nibble, so 0x13
        // becomes 0x10.
        req.command = b[1] == 0x1D ? 0x1D : (b[1] & 0xF0);
        // A third byte of 0x01 means a read; any other value means a write.
        req.kind = b[2] == 0x01 ? RequestKind::StreamRead : RequestKind::StreamWrite;
        size_t pos = 3;
        // Blocks follow until a zero length; the id comes after the two zero bytes.
        while (pos + 5 <= kStreamPacket) {
            StreamBlock blk;
            blk.length = static_cast<uint16_t>(b[pos] << 8 | b[pos + 1]);
            if (blk.length == 0) break;
            blk.address = static_cast<uint32_t>(b[pos + 2]) << 16 | b[pos + 3] << 8 | b[pos + 4];
            pos += 5;
            if (req.kind == RequestKind::StreamWrite) {
                size_t headerLen = req.command == 0x1D ? 2 : (req.command == 0x10 ? 3 : 0);
                // A block that would run past the frame ends the parse and is not recorded.
                if (pos + headerLen + blk.length > kStreamPacket) break;
                blk.header.assign(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + headerLen));
                pos += headerLen;
                blk.data.assign(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + blk.length));
                pos += blk.length;
            }
            req.blocks.push_back(std::move(blk));
        }
        // pos sits on the zero length word, and the id is the byte after it; it is recorded only
        // when it lies inside the frame.
        if (pos + 2 < kStreamPacket) req.requestId = b[pos + 2];
        if (req.kind == RequestKind::StreamRead && pos + 3 < kStreamPacket) req.idFlag = b[pos + 3];
    }
    // The reply is built, and state changed, before the request is numbered, so even a dropped or
    // muted reply has already changed the state.
    std::vector<uint8_t> reply = handle(req);
    size_t number = logRequest(req);
    if (!deliver(fd, number, reply)) closed = true;
    return true;
}

bool Simulator::serveBridge(int fd, std::vector<uint8_t>& in, size_t& used, bool& closed)
{
    if (in.empty()) return false;
    Request req;
    req.port = kBridgePort;
    std::vector<uint8_t> reply;
    uint8_t first = in[0];
    if (first == 0x03 || first == 0x02) {
        // Binary bridge requests: 0x03 is a 6-byte read and 0x02 a 5-byte write, with the address
        // and value little-endian.
        size_t need = first == 0x03 ? 6 : 5;
        if (in.size() < need) return false;
        req.raw.assign(in.begin(), in.begin() + static_cast<long>(need));
        req.kind = first == 0x03 ? RequestKind::BridgeRead : RequestKind::BridgeWrite;
        req.write = first == 0x02;
        req.address = static_cast<uint16_t>(in[1] | in[2] << 8);
        if (req.write) req.value = static_cast<uint16_t>(in[3] | in[4] << 8);
        used = need;
    } else if (first == '0') {
        if (in.size() < 2) return false;
        // Text bridge requests start with '0', then '1' for a 2-char mode query, '3' for a 6-char
        // read or '2' for a 10-char write. The address and value are hex pairs, low byte first, so
        // "0310FF" reads address 0xFF10.
        size_t need = in[1] == '1' ? 2 : in[1] == '3' ? 6 : in[1] == '2' ? 10 : 0;
        if (need == 0) {
            // An unknown second character consumes only the '0'.
            used = 1;
            return true;
        }
        if (in.size() < need) return false;
        req.raw.assign(in.begin(), in.begin() + static_cast<long>(need));
        used = need;
        if (need == 2) {
            req.kind = RequestKind::BridgeModeQuery;
        } else {
            req.charMode = true;
            req.kind = need == 6 ? RequestKind::BridgeRead : RequestKind::BridgeWrite;
            req.write = need == 10;
            int lo = hexByte(&in[2]);
            int hi = hexByte(&in[4]);
            int vlo = req.write ? hexByte(&in[6]) : 0;
            int vhi = req.write ? hexByte(&in[8]) : 0;
            if (lo < 0 || hi < 0 || vlo < 0 || vhi < 0) {
                // Garbage text gets no answer, as the bridge would not understand it.
                logRequest(req, false);
                // used already covers the text, so the garbage is consumed and logged without a
                // reply.
                return true;
            }
            req.address = static_cast<uint16_t>(lo | hi << 8);
            req.value = static_cast<uint16_t>(vlo | vhi << 8);
        }
    } else {
        // Any other leading byte is skipped alone.
        used = 1;
        return true;
    }
    reply = handle(req);
    size_t number = logRequest(req);
    if (!deliver(fd, number, reply)) closed = true;
    return true;
}

std::vector<uint8_t> Simulator::handle(Request& req)
{
    // Handlers and lengths are copied under the lock and used without it, because setRegister,
    // bytes and the handlers take mutex_ themselves.
    std::vector<uint8_t> reply;
    ReadHandler readHandler;
    WriteHandler writeHandler;
    ReplyLengths lengths;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readHandler = readHandler_;
        writeHandler = writeHandler_;
        lengths = lengths_;
    }
    switch (req.kind) {
    case RequestKind::RegisterAccess: {
        uint16_t value;
        if (req.write) {
            setRegister(req.block, req.address, req.value);
            value = req.value;
        } else {
            value = registerValue(req.block, req.address);
        }
        // The value comes back low byte first after the packet's start byte.
        reply = {0xF0, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8), 0x00};
        // Resized to registerReply: larger values pad with zeros, and 3 drops the last zero.
        reply.resize(lengths.registerReply, 0x00);
        break;
    }
    case RequestKind::StreamWrite: {
        for (const auto& blk : req.blocks) {
            // The selection is read from the byte space after earlier blocks of the same request
            // are stored, so one request can set the selection registers and write data.
            setBytes(blk.address, blk.data);
            if (blk.address == ModuleBridge::kData) module_->dataWritten(moduleSelection(*this), blk.data);
        }
        chipWrite(req);
        if (writeHandler) writeHandler(req);
        // The acknowledgement echoes the raw command byte and the request id, then is resized to
        // the configured length.
        reply = {0xF1, req.commandByte, 0x00, req.requestId};
        reply.resize(lengths.acknowledgement, 0x00);
        break;
    }
    case RequestKind::StreamRead: {
        std::optional<std::vector<uint8_t>> custom;
        // A reply from the read handler replaces the default reply and is not truncated.
        if (readHandler) custom = readHandler(req);
        if (custom) {
            reply = std::move(*custom);
        } else {
            for (const auto& blk : req.blocks) {
                // Blocks at the data window read the module through the current selection; others
                // read the byte space, with 0xFF for unwritten bytes.
                auto data = blk.address == ModuleBridge::kData ? module_->dataRead(moduleSelection(*this), blk.length)
                                                               : bytes(blk.address, blk.length);
                reply.insert(reply.end(), data.begin(), data.end());
            }
        }
        // A behaviour may answer with more than one packet (a late packet after a wrong one).
        if (!custom && reply.size() > kStreamPacket) reply.resize(kStreamPacket);
        // A read of no blocks is still answered, with zeros.
        if (reply.empty()) {
            // An empty reply becomes emptyRead zeros before any padding or trailer applies.
            reply.resize(lengths.emptyRead, 0x00);
        } else if (lengths.paddedReads) {
            // Padded replies grow to a full 1024-byte packet; longer replies from a handler stay
            // as they are.
            if (reply.size() < kStreamPacket) reply.resize(kStreamPacket, 0x00);
        } else {
            // With readTrailer 0 nothing is added, which is the exact case.
            reply.insert(reply.end(), lengths.readTrailer, kTrailerByte);
        }
        break;
    }
    case RequestKind::BridgeRead: {
        // Bridge registers share block 0 of the register map used by packet-port register access,
        // so both ports see the same values.
        uint16_t value = registerValue(0, req.address);
        reply = {0x03, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8), bridgeTrailer_.load()};
        break;
    }
    case RequestKind::BridgeWrite:
        setRegister(0, req.address, req.value);
        reply = {0x02, 0xBA};
        break;
    case RequestKind::BridgeModeQuery:
        // The first byte reports character mode as 0x01 and binary mode as 0x00.
        reply = {static_cast<uint8_t>(bridgeCharMode_ ? 0x01 : 0x00), 0x00, 0x00, 0x00};
        break;
    }
    return reply;
}

// Returns false when serve() should close the connection. A muted connection stays open but gets
// nothing for any later request.
bool Simulator::deliver(int fd, size_t number, const std::vector<uint8_t>& reply)
{
    std::optional<Fault> fault;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(mutedFds_.begin(), mutedFds_.end(), fd) != mutedFds_.end()) return true;
        auto it = faults_.find(number);
        if (it != faults_.end()) fault = it->second;
        // Muting is recorded under the lock, so later requests on this fd return at the check
        // above.
        if (fault && fault->kind == Fault::Mute) mutedFds_.push_back(fd);
    }
    // With no fault, an empty reply sends nothing and keeps the connection.
    if (!fault) return reply.empty() || sendAll(fd, reply.data(), reply.size());
    switch (fault->kind) {
    case Fault::Close:
        return false;
    case Fault::Reset: {
        // A zero linger time makes the close in serve() send a reset instead of an orderly
        // shutdown.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return false;
    }
    case Fault::Drop:
        return true;
    case Fault::Mute:
        ::shutdown(fd, SHUT_WR);
        return true;
    case Fault::Delay:
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->a));
        return sendAll(fd, reply.data(), reply.size());
    case Fault::Split: {
        size_t parts = static_cast<size_t>(fault->a);
        // Pieces are ceil(size/parts) bytes: a 10-byte reply in 3 parts is sent as 4, 4 and 2
        // bytes.
        size_t step = std::max<size_t>(1, (reply.size() + parts - 1) / parts);
        for (size_t off = 0; off < reply.size(); off += step) {
            if (off > 0 || fault->lateStart) std::this_thread::sleep_for(std::chrono::milliseconds(fault->b));
            if (!sendAll(fd, reply.data() + off, std::min(step, reply.size() - off))) return false;
        }
        return true;
    }
    case Fault::Short:
        // Half of the reply, rounded down, goes out, and then the connection closes.
        sendAll(fd, reply.data(), reply.size() / 2);
        return false;
    case Fault::Change: {
        std::vector<uint8_t> changed = reply;
        fault->change(changed);
        // A change that empties the reply sends nothing and keeps the connection open.
        return changed.empty() || sendAll(fd, changed.data(), changed.size());
    }
    }
    return true;
}

}  // namespace bertsim
