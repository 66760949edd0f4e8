// bertsim: the instrument simulator as a standalone server, for the example program and
// for trying the library without an instrument.
#include <pthread.h>
#include <signal.h>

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

bool modelOf(long board, bertsim::Model& model)
{
    using bertsim::Model;
    switch (board) {
    case 6301: model = Model::QX7140B; return true;
    case 6303:
    case 6309: model = Model::QX7120E; return true;
    case 6305: model = Model::QX7120D; return true;
    case 6307: model = Model::QX7160E; return true;
    case 6311: model = Model::QX7160EN; return true;
    case 6313: model = Model::QX7120B; return true;
    case 7160: model = Model::QX7160D; return true;
    default: return false;
    }
}

// What a capture reports, 100 ms of bits a frame at 25.78125 Gb/s: channel 0 clean,
// channels 1 and 2 with errors, channel 3 without lock, the rest clean.
bertsim::CaptureScenario demoScenario()
{
    constexpr uint64_t bits = 2'578'125'000ull;
    bertsim::CaptureScenario s;
    s.format = bertsim::RecordFormat::Ber;
    s.framesPerBurst = 2;
    s.fallback = bertsim::EntryScenario{.bits = bits};
    s.values = {bertsim::EntryScenario{.bits = bits, .errors = 0}, bertsim::EntryScenario{.bits = bits, .errors = 6},
                bertsim::EntryScenario{.bits = bits, .errors = 5000},
                bertsim::EntryScenario{.locked = false, .bits = 0}};
    return s;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: bertsim [--address A] [--board ID] [--bridge] [--no-packet] [--seconds N]\n"
                 "  --address A   loopback address to serve (default 127.0.0.2)\n"
                 "  --board ID    board identifier to report (default 6305)\n"
                 "  --bridge      also serve the register bridge on port 7 (needs root)\n"
                 "  --no-packet   do not serve the packet interface on port 6653\n"
                 "  --seconds N   stop after N seconds (default: run until interrupted)\n");
}
}  // namespace

int main(int argc, char** argv)
{
    std::string address = "127.0.0.2";
    long board = 6305;
    bool bridge = false;
    bool packet = true;
    long seconds = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--address" && hasValue) {
            address = argv[++i];
        } else if (arg == "--board" && hasValue) {
            board = std::strtol(argv[++i], nullptr, 0);
        } else if (arg == "--seconds" && hasValue) {
            seconds = std::strtol(argv[++i], nullptr, 0);
        } else if (arg == "--bridge") {
            bridge = true;
        } else if (arg == "--no-packet") {
            packet = false;
        } else {
            usage();
            return 2;
        }
    }
    bertsim::Simulator sim(address, packet, bridge);
    sim.setBoardId(static_cast<uint16_t>(board));
    bertsim::InstrumentProfile::forBoard(static_cast<uint16_t>(board)).apply(sim);
    if (bertsim::Model model; modelOf(board, model)) {
        const auto state = bertsim::ModelState::forModel(model);
        state.applyCalibration(sim);
        state.applyConfiguration(sim);
    }
    bertsim::MeasurementSource measurements(sim);
    measurements.setScenario(demoScenario());
    // The signals that end the server are taken by the main thread alone, which waits for
    // them (or for the end of --seconds) without waking in between; the serving threads
    // started below inherit the blocked mask.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    if (!sim.start()) {
        std::fprintf(stderr, "bertsim: cannot serve on %s (port in use, or port 7 without root)\n", address.c_str());
        return 1;
    }
    std::printf("bertsim: board %ld on %s%s%s\n", board, address.c_str(), packet ? " port 6653" : "",
                bridge ? " port 7" : "");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
    for (;;) {
        if (seconds < 0) {
            int signal = 0;
            if (sigwait(&endSignals, &signal) == 0) break;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        if (sigtimedwait(&endSignals, nullptr, &wait) >= 0) break;
        // EAGAIN: the time is up (checked above); EINTR: another signal, wait on.
    }
    sim.stop();
    return 0;
}
