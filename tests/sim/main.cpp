// bertsim: the instrument simulator as a standalone server, for the example program and
// for trying the library without an instrument.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "InstrumentProfile.h"
#include "MeasurementSource.h"
#include "ModelState.h"
#include "Simulator.h"

namespace {

// The default must be one of the ids in kBoards: main dereferences boardOf(board) without a null
// check when --board is not given.
constexpr uint16_t kDefaultBoard = 6307;
constexpr int kPacketPort = 6653;
constexpr int kBridgePort = 7;

struct Board {
    uint16_t id;
    bertsim::Model model;
    const char* name;
    const char* note;
};

// Boards 6303 and 6309 are one model whose firmware tells, by an option word, whether the
// noise generator is fitted; the simulator plays 6303 without it and 6309 with it.
constexpr Board kBoards[] = {
    {6313, bertsim::Model::QX7120B, "QX7120B", "4 channels, B family, no FEC"},
    {6301, bertsim::Model::QX7140B, "QX7140B", "8 channels, B family, module adapter"},
    {6305, bertsim::Model::QX7120D, "QX7120D", "4 channels, D family"},
    {7160, bertsim::Model::QX7160D, "QX7160D", "8 channels, D family"},
    {6303, bertsim::Model::QX7120E, "QX7120E", "4 channels, E family"},
    {6307, bertsim::Model::QX7160E, "QX7160E", "8 channels, E family"},
    {6309, bertsim::Model::QX7120EN, "QX7120EN", "4 channels, EN family, noise generator"},
    {6311, bertsim::Model::QX7160EN, "QX7160EN", "8 channels, EN family, noise generator and jitter"},
};

// Linear search of kBoards that returns the first entry with this id, or null when the id is not
// in the table.
const Board* boardOf(long id)
{
    for (const Board& b : kBoards)
        if (b.id == id) return &b;
    return nullptr;
}

// A decimal number with nothing after it; false for anything else, or one out of range.
bool parseNumber(const char* text, long low, long high, long& value)
{
    // Null and empty text are rejected here because strtol would otherwise read nothing and return
    // 0, which could pass the range check.
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // errno is cleared first so that an ERANGE from strtol on a number too large for long is
    // detected. Otherwise a leftover errno value would be read as a failure.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // *end != '\0' rejects trailing characters, so "12x" fails. strtol skips leading blanks and
    // takes a sign, so " 5" passes and "-3" fails only through `low`.
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

// What a capture reports in every frame of 100 ms at the line rate the host set: channel 0
// clean, channels 1 and 2 with errors, channel 3 without lock, the rest clean; in a FEC
// mode link 1 with many corrected symbols and a few codewords lost, the others with few.
bertsim::CaptureScenario demoScenario(const bertsim::CaptureState& state, bertsim::FecEngine engine)
{
    // The instrument counts symbols: a PAM4 symbol carries two of the line rate's bits.
    const double rate = state.lineRate > 0.0 && state.lineRate < 1000.0 ? state.lineRate : 25.78125;
    // Gives the count per 100 ms frame: the rate in Gb/s × 1e9 × 0.1 s. For example, the fallback
    // 25.78125 gives 2,578,125,000 bits, and 1,289,062,500 symbols with PAM4.
    const auto symbols = static_cast<uint64_t>(rate * 1e8 / (state.pam4 ? 2.0 : 1.0));
    // A link counts the codewords that all its lanes carry, of the mode's size (5440 bits
    // where the mode names none).
    const int lanes = std::max(1, bertsim::MeasurementSource::lanesPerLink(state.fecMode, state.pam4));
    const int bits = bertsim::MeasurementSource::codewordBits(state.fecMode);
    // Worked example: with 1 lane and the 5440-bit default, 25.78125 × 1e8 / 5440 gives 473,920
    // codewords per frame after truncation.
    const auto codewords = static_cast<uint32_t>(lanes * rate * 1e8 / (bits > 0 ? bits : 5440));

    bertsim::FecFollowingScenario v;
    v.engine = engine;
    v.framesPerBurst = 2;
    // The four entries listed cover channels 0 to 3. Every other channel takes this fallback,
    // which has the full symbol count and the other fields left at their defaults.
    v.fallback = bertsim::EntryScenario{.bits = symbols};
    v.channels = {bertsim::EntryScenario{.bits = symbols, .errors = 0},
                  bertsim::EntryScenario{.bits = symbols, .errors = 6},
                  bertsim::EntryScenario{.bits = symbols, .errors = 5000},
                  bertsim::EntryScenario{.locked = false, .bits = 0}};
    // In the clean link the bins total exactly `codewords`: codewords − 32 + 24 + 7 + 1. The first
    // fecValues entry is 41 divided by the frame's bits, counted at 5440 bits per codeword.
    bertsim::EntryScenario clean{.linkCounters = {32, 0, 41},
                                 .fecCounters = {32, 0, 41, 0},
                                 .fecValues = {41.0 / (codewords * 5440.0), 0.0, 0.0},
                                 .countX = 0,
                                 .countY = 32,
                                 .codewordCount = codewords,
                                 .bins = {codewords - 32, 24, 7, 1}};
    // In the noisy link the bins total codewords − 3: 2103 are taken out and 2100 are spread over
    // the later bins. The 3 missing codewords match countX and the 3 in the counters.
    bertsim::EntryScenario noisy{.linkCounters = {2100, 3, 4650},
                                 .fecCounters = {2100, 3, 4650, 0},
                                 .fecValues = {4650.0 / (codewords * 5440.0), 3.0 / codewords, 0.0},
                                 .countX = 3,
                                 .countY = 2100,
                                 .codewordCount = codewords,
                                 .bins = {codewords - 2103, 1200, 560, 230, 80, 22, 6, 2, 0, 0, 0, 0, 0, 0, 0}};
    // Eight links: link 1 is the noisy one, the other seven are clean.
    v.links = {clean, noisy, clean, clean, clean, clean, clean, clean};
    return bertsim::MeasurementSource::followFecMode(v, state);
}

void usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: bertsim [--address A] [--board ID] [--fec-engine per-lane|extended] [--bridge]\n"
                 "               [--no-packet] [--replies R,A,S[,E]] [--seconds N]\n"
                 "Plays an instrument on a loopback address: its board information, option block,\n"
                 "calibration, configuration and monitors, and captures that report in the record\n"
                 "format of the FEC mode the host set (bit-error records with FEC off). Its error\n"
                 "counts are its own (channels 1 and 2 carry errors): they do not follow the error\n"
                 "insertion the host sets.\n"
                 "  --address A       IPv4 address to serve, on this machine (default 127.0.0.2)\n"
                 "  --board ID        board identifier to report (default %u), one of:\n",
                 kDefaultBoard);
    // The board list is printed from kBoards itself, so the help text always names exactly the
    // boards that --board accepts.
    for (const Board& b : kBoards) std::fprintf(out, "                      %u  %-8s  %s\n", b.id, b.name, b.note);
    std::fprintf(out,
                 "  --fec-engine E    how FEC results are reported (option word 23): per-lane (default),\n"
                 "                    FEC records in place of bit-error records; extended, bit-error\n"
                 "                    records that carry each link's figures\n"
                 "  --bridge          also serve the register bridge on port 7 (needs root)\n"
                 "  --no-packet       do not serve the packet interface on port 6653\n"
                 "  --replies R,A,S[,E]  the lengths of the replies on port 6653, to play instruments that\n"
                 "                    answer unlike this one (default 4,4,exact,1024): a register reply of\n"
                 "                    R bytes (3-1024), a write acknowledgement of A bytes (1-1024), stream\n"
                 "                    reads answered with exactly their data (exact), padded to a\n"
                 "                    1024-byte packet (padded) or with N bytes after it (+N), and a read\n"
                 "                    of no blocks with E bytes (1-1024)\n"
                 "  --seconds N       stop after N seconds (default: run until SIGINT or SIGTERM)\n"
                 "  --help            print this and exit\n");
}

// Why `port` of `address` cannot be served, as the system says it; empty when it can.
std::string whyNotServed(const std::string& address, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return "not an IPv4 address";
    // Makes the same bind and listen attempt the simulator makes, only to recover the system's own
    // errno text for the failure.
    const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) return std::strerror(errno);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    std::string why;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
        // errno is read immediately after the failed call, before close() can overwrite it.
        why = std::strerror(errno);
        if (errno == EACCES && port < 1024) why += " (a port below 1024 needs root)";
    }
    ::close(fd);
    return why;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string address = "127.0.0.2";
    long board = kDefaultBoard;
    bertsim::FecEngine engine = bertsim::FecEngine::PerLane;
    bool bridge = false;
    bool packet = true;
    long seconds = -1;
    bertsim::ReplyLengths replies;
    // The lookahead value is checked before any argv[++i], so an option that needs a value but
    // comes last reports an error instead of reading the null argv[argc].
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        const bool takesValue = arg == "--address" || arg == "--board" || arg == "--seconds" || arg == "--fec-engine" ||
                                arg == "--replies";
        if (takesValue && value == nullptr) {
            std::fprintf(stderr, "bertsim: %s needs a value (see --help)\n", arg.c_str());
            return 2;
        }
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--address") {
            // The address is not checked here. A malformed one makes start() fail, and
            // whyNotServed then reports "not an IPv4 address".
            address = argv[++i];
        } else if (arg == "--board") {
            if (!parseNumber(argv[++i], 0, 65535, board) || boardOf(board) == nullptr) {
                std::fprintf(stderr, "bertsim: --board %s: not a board this simulator plays (see --help)\n", argv[i]);
                return 2;
            }
        } else if (arg == "--seconds") {
            // The upper bound is 100 years expressed in seconds.
            if (!parseNumber(argv[++i], 0, 100L * 365 * 24 * 3600, seconds)) {
                std::fprintf(stderr, "bertsim: --seconds %s: not a number of seconds\n", argv[i]);
                return 2;
            }
        } else if (arg == "--fec-engine") {
            const std::string name = argv[++i];
            // "1" and "2" are accepted as the same choices as the two names.
            if (name == "per-lane" || name == "1") {
                engine = bertsim::FecEngine::PerLane;
            } else if (name == "extended" || name == "2") {
                engine = bertsim::FecEngine::Extended;
            } else {
                std::fprintf(stderr, "bertsim: --fec-engine %s: per-lane or extended\n", name.c_str());
                return 2;
            }
        } else if (arg == "--replies") {
            // If parse fails it leaves `replies` unchanged, but the program exits here anyway.
            if (!bertsim::ReplyLengths::parse(argv[++i], replies)) {
                std::fprintf(stderr, "bertsim: --replies %s: R,A,S[,E] as --help says\n", argv[i]);
                return 2;
            }
        } else if (arg == "--bridge") {
            bridge = true;
        } else if (arg == "--no-packet") {
            packet = false;
        } else {
            std::fprintf(stderr, "bertsim: unknown argument %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    if (!packet && !bridge) {
        std::fprintf(stderr, "bertsim: --no-packet without --bridge leaves nothing to serve\n");
        return 2;
    }
    // This dereference holds because `board` is either the default or an id that boardOf already
    // found.
    const Board& chosen = *boardOf(board);
    bertsim::Simulator sim(address, packet, bridge);
    // The reply lengths are set before start() so that they apply from the very first reply.
    sim.setReplyLengths(replies);
    bertsim::InstrumentProfile profile = bertsim::InstrumentProfile::forBoard(chosen.id);
    // Option word 23 is set after forBoard and before apply, so the chosen engine reaches the
    // simulator together with the rest of the profile.
    profile.options[23] = static_cast<uint64_t>(engine);
    const auto state = bertsim::ModelState::forModel(chosen.model);
    if (state.optionVariantFlag) profile.options[26] = 1;
    profile.apply(sim);
    // The id is written after apply, so register 0x14 of block 0 ends up holding this id whatever
    // apply wrote there.
    sim.setBoardId(chosen.id);
    state.applyCalibration(sim);
    state.applyConfiguration(sim);
    state.applyMonitors(sim);
    bertsim::MeasurementSource measurements(sim);
    measurements.setScenario(demoScenario(bertsim::MeasurementSource::stateOf(sim), engine));
    // The chooser captures the engine by value, so every scenario it builds reports in the same
    // engine as the first one.
    measurements.setScenarioChooser([engine](const bertsim::CaptureState& s) { return demoScenario(s, engine); });
    // The signals that end the server are taken by the main thread alone, which waits for
    // them (or for the end of --seconds) without waking in between; the serving threads
    // started below inherit the blocked mask.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    // The mask must be blocked before start() creates the serving threads, because threads inherit
    // it. A serving thread left unblocked could take SIGINT and end the process by the default
    // action, skipping sim.stop().
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    if (!sim.start()) {
        std::string why;
        if (packet) why = whyNotServed(address, kPacketPort);
        // The packet port is diagnosed first, and the bridge port only when the packet port shows
        // no reason. For example, with --bridge and without root, port 6653 binds fine, so the
        // message names port 7 and adds the note about needing root.
        const int port = why.empty() && bridge ? kBridgePort : kPacketPort;
        if (why.empty() && bridge) why = whyNotServed(address, kBridgePort);
        // Covers the case where both test binds succeed even though start() failed.
        if (why.empty()) why = "the system refused the listening sockets";
        std::fprintf(stderr, "bertsim: cannot serve port %d on %s: %s\n", port, address.c_str(), why.c_str());
        return 1;
    }
    std::printf("bertsim: board %u (%s) on %s%s%s\n", chosen.id, chosen.name, address.c_str(),
                packet ? " port 6653" : "", bridge ? " port 7" : "");
    // stdout is fully buffered when it is not a terminal, so the flush lets a parent reading a
    // pipe see the start line at once.
    std::fflush(stdout);
    // When no --seconds is given this deadline is never used; the loop waits in sigwait instead.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
    for (;;) {
        if (seconds < 0) {
            int signal = 0;
            // sigwait returns 0 when it takes SIGINT or SIGTERM; on an error the loop simply waits
            // again.
            if (sigwait(&endSignals, &signal) == 0) break;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now());
        // With --seconds 0 this breaks on the first pass, so the server stops at once.
        if (left.count() <= 0) break;
        // Splits the remaining nanoseconds into seconds and nanoseconds, as timespec requires.
        timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        // sigtimedwait returns the signal number, which is at least 0, when one of the end signals
        // arrives.
        if (sigtimedwait(&endSignals, nullptr, &wait) >= 0) break;
        // EAGAIN: the time is up (checked above); EINTR: another signal, wait on.
    }
    // Reached on both a signal and the deadline, so the listening sockets are closed and the
    // threads joined before the exit code 0.
    sim.stop();
    return 0;
}
