// Transmit-emulation taps and transmitter optimisation through the host functions, on an
// instrument whose read-back configuration sets the taps mode and the line rate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "ModelState.h"
#include "SimInstance.h"
#include "api/SignalTestKitLib.h"
#include "emulation/ReferenceTaps.h"
#include "emulation/TempDir.h"

namespace apitest {
namespace {

using bertsim::InstrumentProfile;
using bertsim::Model;
using bertsim::ModelState;

using Taps = std::array<int, 7>;
constexpr Taps kUntouched = {11, 22, 33, 44, 55, 66, 77};
constexpr uint16_t kFfeTapsBit = 0x0200;
constexpr uint16_t kNrzBit = 0x0001;  // mode word bit 0: NRZ when set, PAM4 when clear

// The Touchstone text of a lossy channel: S21 falls by `loss` dB at `nyquistHz`, linearly
// in dB from 0 Hz, with zero phase, in `points` points up to 40 times the Nyquist frequency.
std::string LossChannelText(double loss, double nyquistHz, int points = 1000)
{
    std::string text = "! written from the instrument's side\n# GHz S DB R 50\n";
    char line[256];
    for (int p = 0; p < points; ++p) {
        const double f = p * nyquistHz * 40.0 / points;
        std::snprintf(line, sizeof line, "%.17g -40 0 %.17g 0 -40 0 -40 0\n", f / 1e9, -loss * f / nyquistHz);
        text += line;
    }
    return text;
}

std::string LossChannelFile(const TempDir& dir, double loss, double nyquistHz)
{
    return dir.write("loss.s2p", LossChannelText(loss, nyquistHz));
}

class EmulationApi : public SimInstance {
protected:
    // Opens and initialises an instrument whose mode word says FFE taps (or not) and the eye
    // mode, at the given line rate.
    void OpenWithTaps(bool ffe, double linerate, IBERT_EYEMODE_QX7100 eyeMode = IBERT_EYEMODE_NRZ)
    {
        ModelState state = ModelState::forModel(Model::QX7160E);
        uint16_t mode = static_cast<uint16_t>(ffe ? state.common.mode | kFfeTapsBit : state.common.mode & ~kFfeTapsBit);
        mode = static_cast<uint16_t>(eyeMode == IBERT_EYEMODE_NRZ ? mode | kNrzBit : mode & ~kNrzBit);
        state.common.mode = mode;
        state.common.lineRate = linerate;
        state.applyConfiguration(*sim);
        OpenInitialised(InstrumentProfile::forBoard(state.boardId));
    }

    static void ExpectReference(const Taps& taps, double loss)
    {
        const emulationtest::Taps expected = emulationtest::referenceTaps(loss);
        for (int t = 0; t < 7; ++t) {
            EXPECT_NEAR(taps[t], expected[t], 1) << "loss " << loss << ", tap " << t;
        }
    }
};

TEST_F(EmulationApi, TapsFromALossMatchTheReference)
{
    OpenWithTaps(true, 25.78125);
    for (double loss : {3.0, 10.0, 20.0, 30.0}) {
        Taps taps = kUntouched;
        ASSERT_EQ(qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, taps.data(), loss), 0) << loss;
        ExpectReference(taps, loss);
    }
    EXPECT_TRUE(sim->requests().empty()) << "the computation asks the instrument nothing";
}

TEST_F(EmulationApi, TapsFromAFileMatchTheReferenceAndTheLoss)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const double linerate = 53.125;
    OpenWithTaps(true, linerate);
    for (double loss : {6.0, 22.0}) {
        // The file's Nyquist frequency is the active line rate's.
        const std::string path = LossChannelFile(dir, loss, linerate * 1e9 / 2);
        Taps fromFile = kUntouched;
        ASSERT_EQ(qxbertmgr_getTxEmulationTapsFromSParams(instance, fromFile.data(), path.c_str()), 0) << loss;
        ExpectReference(fromFile, loss);
        Taps fromLoss = kUntouched;
        ASSERT_EQ(qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, fromLoss.data(), loss), 0);
        for (int t = 0; t < 7; ++t) {
            EXPECT_NEAR(fromFile[t], fromLoss[t], 1) << "loss " << loss << ", tap " << t;
        }
    }
}

// No loss, losses too small to tell from it and a file without loss give the taps that small
// losses tend to: the main tap in the middle.
TEST_F(EmulationApi, NoLossGivesTheTapsOfTheSmallLossLimit)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const double linerate = 25.78125;
    OpenWithTaps(true, linerate);
    Taps limit = kUntouched;
    ASSERT_EQ(qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, limit.data(), 1e-3), 0);
    EXPECT_EQ(limit, (Taps{0, 0, 0, 1000, 0, 0, 0}));
    for (double loss : {0.0, 1e-12, 1e-9, 1e-6}) {
        Taps taps = kUntouched;
        ASSERT_EQ(qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, taps.data(), loss), 0) << loss;
        EXPECT_EQ(taps, limit) << "loss " << loss;
    }
    Taps fromFile = kUntouched;
    const std::string path = dir.write("lossless.s2p", LossChannelText(0.0, linerate * 1e9 / 2));
    ASSERT_EQ(qxbertmgr_getTxEmulationTapsFromSParams(instance, fromFile.data(), path.c_str()), 0);
    EXPECT_EQ(fromFile, limit) << "a file without loss";
}

// A PAM4 symbol carries two bits: 53.125 Gb/s in PAM4 is the 26.5625 GBd of 26.5625 Gb/s in
// NRZ, so one file gives the same taps in both, those of its loss at 13.28 GHz.
TEST_F(EmulationApi, PamFourTapsFollowTheSymbolRate)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const double loss = 9.5;
    const std::string path = LossChannelFile(dir, loss, 26.5625e9 / 2);
    struct Mode {
        const char* name;
        double linerate;
        IBERT_EYEMODE_QX7100 eyeMode;
    };
    const Mode modes[] = {{"NRZ at 26.5625 Gb/s", 26.5625, IBERT_EYEMODE_NRZ},
                          {"PAM4 at 53.125 Gb/s", 53.125, IBERT_EYEMODE_PAM4}};
    std::array<Taps, 2> fromFile{kUntouched, kUntouched};
    std::array<Taps, 2> fromLoss{kUntouched, kUntouched};
    for (int m = 0; m < 2; ++m) {
        qxbertmgr_closeConnection(instance);
        OpenWithTaps(true, modes[m].linerate, modes[m].eyeMode);
        ASSERT_EQ(qxbertmgr_getTxEmulationTapsFromSParams(instance, fromFile[m].data(), path.c_str()), 0)
            << modes[m].name;
        ExpectReference(fromFile[m], loss);
        ASSERT_EQ(qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, fromLoss[m].data(), loss), 0)
            << modes[m].name;
        ExpectReference(fromLoss[m], loss);
    }
    EXPECT_EQ(fromFile[1], fromFile[0]) << "one symbol rate, one channel";
    EXPECT_EQ(fromLoss[1], fromLoss[0]);

    // The eye mode counts as the setter leaves it: NRZ at 53.125 Gb/s puts the Nyquist
    // frequency at 26.56 GHz, where the file's loss is twice as high.
    ASSERT_EQ(qxbertmgr_setEyeMode(instance, IBERT_EYEMODE_NRZ, true), 0);
    Taps nrz = kUntouched;
    ASSERT_EQ(qxbertmgr_getTxEmulationTapsFromSParams(instance, nrz.data(), path.c_str()), 0);
    ExpectReference(nrz, 2 * loss);
    ASSERT_EQ(qxbertmgr_setEyeMode(instance, IBERT_EYEMODE_PAM4, true), 0);
    Taps pam4 = kUntouched;
    ASSERT_EQ(qxbertmgr_getTxEmulationTapsFromSParams(instance, pam4.data(), path.c_str()), 0);
    EXPECT_EQ(pam4, fromFile[0]);
}

// The reader is at work on a file of many reads (inotify reports its first read before the
// file is closed), and meanwhile another thread can take the instance lock.
TEST_F(EmulationApi, TheFitRunsWithoutTheInstanceLock)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.write("channel.s2p", LossChannelText(12.0, 25.78125e9 / 2, 100000));
    OpenWithTaps(true, 25.78125);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE), 0);

    Taps taps = kUntouched;
    int status = -1;
    std::thread host([&] { status = qxbertmgr_getTxEmulationTapsFromSParams(instance, taps.data(), path.c_str()); });
    bool reading = false;
    bool closed = false;
    alignas(inotify_event) char events[4096];
    while (!reading && !closed) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) {
            break;
        }
        const ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            reading = reading || (e->mask & IN_ACCESS) != 0;
            closed = closed || (e->mask & IN_CLOSE_NOWRITE) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ASSERT_TRUE(reading) << "the host never read the file";
    if (!closed) {
        EXPECT_EQ(pthread_mutex_trylock(&instance->mutex), 0) << "the instance is free while the file is read";
        pthread_mutex_unlock(&instance->mutex);
    }
    host.join();
    close(watch);
    EXPECT_FALSE(closed) << "the file was read at once; it is too short to show the reader at work";
    EXPECT_EQ(status, 0);
    ExpectReference(taps, 12.0);
}

TEST_F(EmulationApi, RefusalsLeaveTheTaps)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string good = LossChannelFile(dir, 10.0, 12.5e9);
    const std::string missing = (dir.path() / "none.s2p").string();
    Taps taps = kUntouched;
    EXPECT_EQ(qxbertmgr_getTxEmulationTapsFromLossAtNyquist(nullptr, taps.data(), 10.0), 1);
    EXPECT_EQ(qxbertmgr_getTxEmulationTapsFromSParams(nullptr, taps.data(), good.c_str()), 1);
    EXPECT_EQ(qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, taps.data(), 10.0), 1) << "not connected";

    OpenWithTaps(false, 25.0);  // emphasis taps
    EXPECT_EQ(qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, taps.data(), 10.0), 1);
    EXPECT_EQ(qxbertmgr_getTxEmulationTapsFromSParams(instance, taps.data(), good.c_str()), 1);
    EXPECT_EQ(taps, kUntouched);

    qxbertmgr_closeConnection(instance);
    OpenWithTaps(true, 25.0);
    EXPECT_EQ(qxbertmgr_getTxEmulationTapsFromSParams(instance, taps.data(), missing.c_str()), 1);
    EXPECT_EQ(qxbertmgr_getTxEmulationTapsFromSParams(instance, taps.data(), nullptr), 1);
    EXPECT_EQ(qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, nullptr, 10.0), 1);
    EXPECT_EQ(qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, taps.data(), std::nan("")), 1);
    EXPECT_EQ(taps, kUntouched);
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(EmulationApi, TapsNeedARateReadBack)
{
    // Never-programmed rate registers read back as not a number.
    ModelState state = ModelState::forModel(Model::QX7160E);
    InstrumentProfile profile = InstrumentProfile::forBoard(state.boardId);
    sim->setWord(0x1402, static_cast<uint16_t>(0x0901 | kFfeTapsBit));
    OpenInitialised(profile);
    Taps taps = kUntouched;
    EXPECT_EQ(qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, taps.data(), 10.0), 1);
    EXPECT_EQ(taps, kUntouched);
}

TEST_F(EmulationApi, OptimisationRewritesTheHostsTaps)
{
    int16_t taps[16] = {0, 0, 10, -20, 100, -30, 10, 5, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(qxbertmgr_SetTXOptimization(nullptr, taps), 1);
    EXPECT_EQ(qxbertmgr_SetTXOptimization(instance, taps), 1) << "not connected";
    EXPECT_EQ(taps[1], 0);

    OpenWithTaps(true, 25.0);
    ASSERT_EQ(qxbertmgr_SetTXOptimization(instance, taps), 0);
    const int16_t expected[16] = {0, 57, -114, 571, -171, 57, 29, 5, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(taps[i], expected[i]) << i;
    }
    int16_t silent[16] = {};
    EXPECT_EQ(qxbertmgr_SetTXOptimization(instance, silent), 0);
    for (int16_t v : silent) {
        EXPECT_EQ(v, 0);
    }
    EXPECT_EQ(qxbertmgr_SetTXOptimization(instance, nullptr), 1);
    EXPECT_TRUE(sim->requests().empty());
}

}  // namespace
}  // namespace apitest
