// An instrument stand-in for the tests: a real TCP server on a loopback address that
// answers the packet interface (port 6653) and the register bridge (port 7) from the
// instrument's side. It shares no code with the library on purpose, so that a misreading
// of the wire format in the library cannot be mirrored here.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bertsim {

class ModuleBridge;

enum class RequestKind {
    RegisterAccess,  // 0xF0, 137 bytes
    StreamRead,      // 0xF1 with byte 2 == 0x01
    StreamWrite,     // 0xF1 with byte 2 == 0x00
    BridgeRead,      // port 7: binary 03 .. or characters "03...."
    BridgeWrite,     // port 7: binary 02 .. or characters "02........"
    BridgeModeQuery, // port 7: the two characters "01"
};

struct StreamBlock {
    uint32_t address = 0;          // 24-bit device address
    uint16_t length = 0;           // register bytes, header not counted
    std::vector<uint8_t> header;   // write blocks: 3 bytes for command 0x10, 2 for 0x1D
    std::vector<uint8_t> data;     // write blocks: the register bytes
};

// One request as the instrument understood it.
struct Request {
    RequestKind kind = RequestKind::RegisterAccess;
    int port = 0;
    std::vector<uint8_t> raw;      // every byte received for this request
    // Stream packets
    uint8_t commandByte = 0;       // byte 1 as sent (e.g. 0x0B, 0x0C, 0x1B, 0x1D)
    uint8_t command = 0;           // the space: 0x00 or 0x10 (0x1D kept as is)
    std::vector<StreamBlock> blocks;
    uint8_t requestId = 0;
    uint8_t idFlag = 0;            // stream reads: 1 when the host chose the id
    // Register access and bridge
    bool write = false;
    uint16_t accessWord = 0;       // register access: the raw access word
    uint16_t block = 0;            // register access: bits 14-11 of the word
    uint16_t address = 0;          // register access: bits 10-0; bridge: the register
    uint16_t value = 0;            // written value
    bool charMode = false;         // bridge request written as hexadecimal text
    std::chrono::steady_clock::time_point received{};  // when the whole request had arrived
};

// How long the instrument's replies are. The library decodes a register value from bytes 1
// and 2 of its reply, a stream read's blocks from byte 0 on, and nothing of an acknowledgement;
// what an instrument sends beyond that is its own, and instruments differ.
struct ReplyLengths {
    size_t registerReply = 4;    // F0h, the value low byte first, then zeros; 3 at the least
    size_t acknowledgement = 4;  // F1h, the command byte, 00h, the request id, then zeros; 1 at the least
    bool paddedReads = false;    // a read's data padded with zeros to a whole 1024-byte packet
    size_t readTrailer = 0;      // bytes after a read's data, when not padded
    size_t emptyRead = 1024;     // the bytes (zeros) that answer a read of no blocks; 1 at the least

    // "R,A,S" or "R,A,S,E": register reply R bytes, acknowledgement A bytes, reads S (exact,
    // padded, or +N for N bytes after the data), a read of no blocks E bytes. False, leaving
    // `into` as it was, for anything else.
    static bool parse(const std::string& text, ReplyLengths& into);
    std::string describe() const;
};

class Simulator {
public:
    // address: dotted IPv4 loopback address to bind. packetPort/bridgePort choose which of
    // 6653 and 7 listen; a port not chosen is still bound (so nothing else can take it) but
    // refuses connections.
    explicit Simulator(std::string address, bool packetPort = true, bool bridgePort = false);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool start();   // false when an enabled port cannot be bound
    void stop();

    // Makes a simulator on the first free loopback address (127.0.x.y) where every
    // enabled port can be bound, started. Null when none can be found (port 7 needs root).
    static std::unique_ptr<Simulator> startOnFreeAddress(bool packetPort = true, bool bridgePort = false);
    // Whether this process may bind port 7 at all.
    static bool canBindPrivilegedPorts();

    const std::string& address() const { return address_; }

    // --- Instrument state -------------------------------------------------------------
    // Byte-addressed register space; bytes never written read 0xFF, as on a new instrument.
    void setBytes(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> bytes(uint32_t address, size_t count) const;
    void setWord(uint32_t address, uint16_t value);   // big-endian
    uint16_t word(uint32_t address) const;            // big-endian
    // Per-channel item w of channel c sits at byte address 0x2000 + 2w + 0x1000c.
    static uint32_t itemAddress(uint16_t item, int channel) { return 0x2000u + 2u * item + 0x1000u * channel; }
    uint16_t item(uint16_t item, int channel) const { return word(itemAddress(item, channel)); }

    // Register-access space of the packet interface (block, address) and of the bridge
    // (address only, block 0). Unwritten registers read 0xFFFF.
    void setRegister(uint16_t block, uint16_t address, uint16_t value);
    uint16_t registerValue(uint16_t block, uint16_t address) const;
    // Board identifier: register 0x14 of block 0.
    void setBoardId(uint16_t id) { setRegister(0, 0x14, id); }

    // Whether the bridge answers the mode query "01" as a character-mode bridge.
    void setBridgeCharMode(bool on) { bridgeCharMode_ = on; }
    // The last byte of a bridge read reply (0xBA on a healthy bridge).
    void setBridgeReadTrailer(uint8_t trailer) { bridgeTrailer_ = trailer; }

    // The bridge to the pluggable module and the module's memory behind it.
    ModuleBridge& module() { return *module_; }

    // --- Behaviour hooks (later work adds instrument behaviour through them) -----------
    // Called for every stream read; a returned vector is sent as the whole reply instead
    // of the register bytes.
    using ReadHandler = std::function<std::optional<std::vector<uint8_t>>(const Request&)>;
    void setReadHandler(ReadHandler handler);
    // Called after a stream write has been applied to the register space.
    using WriteHandler = std::function<void(const Request&)>;
    void setWriteHandler(WriteHandler handler);

    // --- Request log -------------------------------------------------------------------
    // The log keeps the most recent kRequestLogLimit requests since the last clear, so that
    // a simulator serving for days holds a bounded amount of memory; the count covers all.
    static constexpr size_t kRequestLogLimit = 4096;
    std::vector<Request> requests() const;
    size_t requestCount() const;
    void clearRequests();     // empties the log; request numbers keep counting
    size_t connectionCount() const;  // connections accepted so far, probes included
    // Connections still open, and a wait until `count` are (timeout in ms).
    size_t openConnections() const;
    bool waitForOpenConnections(size_t count, int timeoutMs) const;
    // Waits until `count` connections have been accepted in all (timeout in ms).
    bool waitForConnections(size_t count, int timeoutMs) const;
    // Waits until `count` requests have been logged in all (timeout in ms).
    bool waitForRequests(size_t count, int timeoutMs) const;

    // --- Faults, by request number (0 = the first request since start) ------------------
    void closeAtRequest(size_t n);                 // close the connection instead of replying
    void resetAtRequest(size_t n);                 // abort the connection (RST) instead of replying
    void delayReply(size_t n, int milliseconds);   // answer late
    void dropReply(size_t n);                      // never answer
    void clearFaults();                            // forgets the faults not reached yet, armed ones too
    // Send the reply in several segments, `gapMs` apart; with `lateStart` the first one too
    // comes only after a gap.
    void splitReply(size_t n, int parts, int gapMs, bool lateStart = false);
    void shortReply(size_t n);                     // send the first half of the reply, then close
    // Send the reply as `change` leaves it (a wrong acknowledgement, a bad checksum, ...).
    void changeReply(size_t n, std::function<void(std::vector<uint8_t>&)> change);
    void padReadReplies(bool on);                  // stream-read replies padded to 1024 bytes
    // The lengths of every later reply on the packet interface (the bridge keeps its own).
    void setReplyLengths(const ReplyLengths& lengths);
    ReplyLengths replyLengths() const;
    // From request n on the instrument shuts its sending side and answers nothing, but
    // keeps reading and logging: every later exchange fails at once, and the log shows
    // what the host still sent.
    void stopAnsweringAt(size_t n);
    size_t nextRequestNumber() const { return requestCount(); }

    // --- Faults armed on the next request --------------------------------------------------
    // A number read from requestCount() may be taken by a request of another connection
    // before a fault is set on it; these choose the request as it is logged instead. Each
    // logged request is offered to the faults still pending in the order they were armed, and
    // the first that accepts takes it: a later-armed fault waits for the next request it
    // accepts. A request that already has a fault set by its number, or that gets no reply at
    // all, is offered to none. `match` runs under the simulator's lock: it must not call the
    // simulator.
    // Which requests an armed fault may take: every one when empty.
    using RequestMatch = std::function<bool(const Request&)>;
    // Arms the fault for the first request logged after this call that `match` accepts; the
    // choice is made under the lock that logs requests. Returns a ticket for armedRequest().
    size_t delayNextReply(int milliseconds, RequestMatch match = {});
    size_t dropNextReply(RequestMatch match = {});
    size_t closeAtNextRequest(RequestMatch match = {});
    // As stopAnsweringAt(), from the request that takes it on.
    size_t stopAnsweringAtNextRequest(RequestMatch match = {});
    // The request that took the fault armed as `ticket`, with its number in the log's count,
    // once it has been logged; nullopt when none has after `timeoutMs`, and at once for a
    // ticket that clearFaults() forgot before any request took it.
    std::optional<std::pair<size_t, Request>> armedRequest(size_t ticket, int timeoutMs) const;
    // The instrument freezes, as a stopped process does: connections are still accepted and
    // requests still arrive, but none is taken up or answered until thaw(), which serves
    // every one that came meanwhile, in order, on the connection it came on.
    void freeze();
    void thaw();

    // --- The chips behind the registers -------------------------------------------------
    // Writes of 1 to the chip-reset register (0x1500) seen so far.
    size_t chipResets() const;
    // Whether the signal chip holds the byte at `address`: written since the last chip reset,
    // which makes the chip forget its clock output and every channel's setup.
    bool chipHolds(uint32_t address) const;
    // The clock chip's program: the (register, value) pairs of the last list it received.
    std::vector<std::pair<uint16_t, uint8_t>> clockChipProgram() const;

private:
    struct Fault {
        enum Kind { Close, Reset, Delay, Drop, Split, Mute, Short, Change } kind;
        int a = 0;
        int b = 0;
        std::function<void(std::vector<uint8_t>&)> change{};
        bool lateStart = false;
    };
    // A fault waiting for the first logged request that `match` accepts.
    struct Armed {
        size_t ticket;
        Fault fault;
        RequestMatch match;
    };

    // Waits until a connection comes on `fd` or the simulator stops; false on stop or error.
    bool waitReadable(int fd) const;
    void acceptLoop(int listenFd, int port);
    void serve(int fd, int port);
    // Returns once the instrument is not frozen, or stops.
    void waitWhileFrozen();
    bool servePacket(int fd, std::vector<uint8_t>& in, size_t& used, bool& closed);
    bool serveBridge(int fd, std::vector<uint8_t>& in, size_t& used, bool& closed);
    std::vector<uint8_t> handle(Request& req);
    bool deliver(int fd, size_t number, const std::vector<uint8_t>& reply);
    // `answered`: whether a reply follows, which an armed fault could change.
    size_t logRequest(const Request& req, bool answered = true);
    size_t arm(Fault fault, RequestMatch match);
    void chipWrite(const Request& req);

    std::string address_;
    bool packetPort_;
    bool bridgePort_;
    std::atomic<bool> bridgeCharMode_{false};
    std::atomic<uint8_t> bridgeTrailer_{0xBA};
    std::atomic<bool> running_{false};
    ReplyLengths lengths_;  // guarded by mutex_
    int listenFds_[2] = {-1, -1};
    std::vector<std::thread> threads_;
    int stopFd_ = -1;  // readable once stop() was called: the accepting threads end
    std::vector<int> clientFds_;

    mutable std::mutex mutex_;
    mutable std::condition_variable logChanged_;
    std::condition_variable thawed_;
    bool frozen_ = false;  // guarded by mutex_
    std::map<uint32_t, uint8_t> space_;
    std::map<uint32_t, uint16_t> registers_;
    std::deque<Request> log_;
    size_t total_ = 0;
    size_t connections_ = 0;
    std::map<size_t, Fault> faults_;
    std::list<Armed> armed_;  // pending, in the order they were armed
    size_t nextTicket_ = 0;
    // By ticket, what took each armed fault: the most recent kRequestLogLimit are kept.
    std::map<size_t, std::pair<size_t, Request>> taken_;
    ReadHandler readHandler_;
    WriteHandler writeHandler_;
    size_t chipResets_ = 0;
    std::set<uint32_t> chipHeld_;
    std::vector<uint16_t> clockChipAddresses_;
    std::vector<std::pair<uint16_t, uint8_t>> clockChipProgram_;
    std::vector<int> mutedFds_;
    std::unique_ptr<ModuleBridge> module_;
};

}  // namespace bertsim
