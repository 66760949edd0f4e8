// bertsim: the instrument simulator as a standalone server, for the example program and
// for trying the library without an instrument.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Simulator.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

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
    if (!sim.start()) {
        std::fprintf(stderr, "bertsim: cannot serve on %s (port in use, or port 7 without root)\n", address.c_str());
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("bertsim: board %ld on %s%s%s\n", board, address.c_str(), packet ? " port 6653" : "",
                bridge ? " port 7" : "");
    std::fflush(stdout);
    for (long tenths = 0; !stopRequested && (seconds < 0 || tenths < seconds * 10); ++tenths)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.stop();
    return 0;
}
