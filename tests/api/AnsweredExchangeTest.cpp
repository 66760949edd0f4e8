// A close made beside a write whose acknowledgement comes in time: the write is never cancelled,
// whatever the link spends before the request (throwing away stray bytes) or after the
// acknowledgement (waiting for a quiet line while it learns the reply's length). An exchange
// the instrument never answers is still cancelled, and the close returns within its figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/CaptureWaits.h"
#include "api/SimInstrumentTest.h"
#include "bertdrive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simtest::Pending;

// The header: a close waits for an exchange the instrument does not answer for 0.5 s, up to
// about 2 s in all.
constexpr auto kCloseBound = 2s;
// The link throws stray bytes away until the line has been quiet for 200 ms.
constexpr auto kQuietLine = 200ms;

constexpr int kWriteAddress = 0x0700;

long long Ms(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// What the link has been through before the write.
enum class Before {
    Open,         // nothing: the write's is the first acknowledgement on the connection
    ReadTrailer,  // a read whose reply stray bytes followed: the write first clears the line
    AckTrailer,   // the same after a write: the acknowledgement's length is learnt again too
};

struct Case {
    const char* name;
    Before before;
    int ackAfterMs;  // how long after the write's request its acknowledgement comes; -1 never
};

class AnsweredExchange : public simtest::SimInstrumentTest {
protected:
    void TearDown() override
    {
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
    }

    void Open()
    {
        if (instance != nullptr) {
            qxbertmgr_destroyInstance(instance);
        }
        instrument->sim->clearFaults();
        instrument->sim->clearRequests();
        instance = qxbertmgr_createInstance();
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(qxbertmgr_openConnection(instance, instrument->address()), 0);
        for (const auto& r : instrument->sim->requests()) {
            ASSERT_NE(r.kind, bertsim::RequestKind::StreamWrite) << "the open wrote";
        }
    }

    int Write(uint16_t first)
    {
        uint16_t words[2] = {first, 0x5678};
        return qxbertmgr_writeAddress(instance, kWriteAddress, words, 2);
    }

    // A call of one request whose reply the instrument follows with stray bytes.
    void WithTrailer(int (*call)(AnsweredExchange&))
    {
        const size_t n = instrument->sim->nextRequestNumber();
        instrument->sim->changeReply(n, [](std::vector<uint8_t>& reply) { reply.insert(reply.end(), 6, 0x5A); });
        ASSERT_EQ(call(*this), 0);
        ASSERT_EQ(instrument->sim->nextRequestNumber(), n + 1) << "one request";
    }

    static int ReadOptions(AnsweredExchange& t)
    {
        uint64_t options[64] = {};
        return qxbertmgr_readFWOptions(t.instance, options, true);
    }
    static int WriteOnce(AnsweredExchange& t) { return t.Write(0x1111); }

    void Prepare(Before before)
    {
        if (before == Before::Open) {
            return;
        }
        // Both kinds learnt first, so that only the trailer is new.
        ASSERT_EQ(Write(0x1111), 0);
        ASSERT_EQ(ReadOptions(*this), 0);
        ASSERT_NO_FATAL_FAILURE(WithTrailer(before == Before::ReadTrailer ? &ReadOptions : &WriteOnce));
    }

    qxbertmgr_instance* instance = nullptr;
};

// An acknowledgement held 0.35 s (0.25 s after a cleared line and before a quiet one, 0.65 s
// in all) with a close made 5 ms after the write began: the write succeeds and the close follows
// it. Never answered: the write is cancelled and fails, and the close returns within its figure.
TEST_F(AnsweredExchange, ACloseBesideAWriteCancelsItOnlyWhenItIsNotAnswered)
{
    const Case cases[] = {
        {"first acknowledgement after the open, 350 ms", Before::Open, 350},
        {"acknowledgement 350 ms after a read's stray bytes were thrown away", Before::ReadTrailer, 350},
        {"acknowledgement 250 ms after a write's stray bytes were thrown away", Before::AckTrailer, 250},
        {"no acknowledgement, the first after the open", Before::Open, -1},
        {"no acknowledgement after a read's stray bytes were thrown away", Before::ReadTrailer, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool answered = c.ackAfterMs >= 0;
        // The close goes first, now and then, when the write's thread is held up before it takes
        // the lock: the write then sends nothing, and the round is made again.
        bool raced = false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(Open());
            ASSERT_NO_FATAL_FAILURE(Prepare(c.before));
            const uint16_t first = static_cast<uint16_t>(0x2000 + attempt);
            const size_t n = instrument->sim->nextRequestNumber();
            if (answered) {
                instrument->sim->delayReply(n, c.ackAfterMs);
            } else {
                instrument->sim->dropReply(n);
            }
            std::atomic<bool> started{false};
            Clock::time_point writeStart{};
            Pending write([&] {
                writeStart = Clock::now();
                started = true;
                return Write(first);
            });
            while (!started) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(5ms);
            Pending close([&] { return qxbertmgr_closeConnection(instance); });
            const bool closeBack = close.Within(kCloseBound + 1s);
            write.Join();
            close.Join();
            ASSERT_TRUE(closeBack) << "the close still waits";
            const auto log = instrument->sim->requests();
            const auto sent = std::find_if(log.begin(), log.end(), [](const bertsim::Request& r) {
                return r.kind == bertsim::RequestKind::StreamWrite && r.blocks.size() == 1 &&
                       r.blocks[0].address == kWriteAddress && r.blocks[0].data.size() == 4 &&
                       r.blocks[0].data[0] == 0x20;
            });
            if (sent == log.end()) {
                raced = true;
                continue;
            }
            raced = false;
            // The words go out big-endian.
            EXPECT_EQ(sent->blocks[0].data, (std::vector<uint8_t>{0x20, static_cast<uint8_t>(attempt), 0x56, 0x78}));
            // The write cleared the line first exactly when stray bytes had come.
            const auto requestAfter = sent->received - writeStart;
            if (c.before == Before::Open) {
                EXPECT_LT(requestAfter, kQuietLine - 50ms) << Ms(requestAfter) << " ms";
            } else {
                EXPECT_GE(requestAfter, kQuietLine - 20ms) << Ms(requestAfter) << " ms";
            }
            EXPECT_EQ(write.status, answered ? 0 : 1) << "the write took " << Ms(write.took) << " ms";
            EXPECT_EQ(close.status, 0);
            EXPECT_LT(close.took, kCloseBound) << Ms(close.took) << " ms";
            RecordProperty(std::string(c.name) + " close ms", std::to_string(Ms(close.took)));
            if (answered) {
                EXPECT_EQ(instrument->sim->bytes(kWriteAddress, 4), sent->blocks[0].data);
            }
            break;
        }
        EXPECT_FALSE(raced) << "the close went first in every round";
    }
}

}  // namespace
