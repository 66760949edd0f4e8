// What the S-parameter reader refuses whatever the host names: paths that are not regular
// files, over-long lines and more points than a channel file holds. Each is refused
// without waiting on the path and with memory bounded, and leaves the caller's set alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "TempDir.h"
#include "emulation/TXEmulation.h"

using QX::SignalTestKit::SParameterSet;
using QX::SignalTestKit::TXEmulation;

namespace {

const SParameterSet kPrevious = {{-1.0, {7.0, 7.0}}};

// Peak resident memory of the process so far, in kilobytes.
long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A Touchstone file of `points` distinct frequencies (1 MHz apart, S21 = 0.5 real), and a
// plain list of as many lines.
std::string touchstone(size_t points)
{
    std::string text = "# MHz S RI R 50\n";
    for (size_t i = 0; i < points; ++i) {
        text += std::to_string(i + 1) + " 0 0 0.5 0 0 0 0 0\n";
    }
    return text;
}

std::string plainList(size_t points)
{
    std::string text;
    for (size_t i = 0; i < points; ++i) {
        text += std::to_string(i + 1) + "e6 0\n";
    }
    return text;
}

TEST(ReaderLimits, PathsThatAreNoRegularFileAreRefusedWithoutWaiting)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string fifo = (dir.path() / "channel.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    for (const std::string& path : {std::string("/dev/zero"), dir.path().string(), fifo}) {
        for (bool plain : {false, true}) {
            const long before = peakKilobytes();
            auto read = std::async(std::launch::async, [&path, plain] {
                SParameterSet set = kPrevious;
                const bool ok = TXEmulation::LoadS21(path.c_str(), &set, plain);
                return ok || set != kPrevious;
            });
            if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                // A reader stuck on the FIFO is let go by a writer that comes and leaves.
                const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) {
                    close(writer);
                }
                ADD_FAILURE() << path << " held the reader";
            }
            EXPECT_FALSE(read.get()) << path << " read, or the set changed";
            EXPECT_LT(peakKilobytes() - before, 64 * 1024) << path;
        }
    }
}

TEST(ReaderLimits, ALineLongerThanTheLimitIsRefused)
{
    const size_t limit = TXEmulation::kMaxS21LineBytes;
    const std::string data = "# GHz S RI\n1 0 0 0.5 0.25 0 0 0 0\n";
    struct Case {
        const char* name;
        std::string text;
        bool plain;
        bool ok;
    };
    const Case cases[] = {
        {"comment at the limit", data + "!" + std::string(limit - 1, 'x') + "\n", false, true},
        {"comment at the limit ending the file", data + "!" + std::string(limit - 1, 'x'), false, true},
        {"comment at the limit before CR LF", data + "!" + std::string(limit - 2, 'x') + "\r\n", false, true},
        {"comment one byte over", data + "!" + std::string(limit, 'x') + "\n", false, false},
        {"comment at the limit and a CR", data + "!" + std::string(limit - 1, 'x') + "\r\n", false, false},
        {"comment one byte over ending the file", data + "!" + std::string(limit, 'x'), false, false},
        {"blanks one byte over before data", std::string(limit + 1, ' ') + "\n" + data, false, false},
        {"plain list line at the limit", "1e9 -6 0" + std::string(limit - 8, ' ') + "\n", true, true},
        {"plain list line one byte over", "1e9 -6 0" + std::string(limit - 7, ' ') + "\n", true, false},
    };
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    for (const Case& c : cases) {
        const std::string path = dir.write("channel.s2p", c.text);
        SParameterSet fromFile = kPrevious;
        EXPECT_EQ(TXEmulation::LoadS21(path.c_str(), &fromFile, c.plain), c.ok) << c.name;
        SParameterSet fromText = kPrevious;
        EXPECT_EQ(TXEmulation::ParseS21(c.text, &fromText, c.plain), c.ok) << c.name;
        EXPECT_EQ(fromFile, fromText) << c.name;
        EXPECT_EQ(fromFile.size(), c.ok ? 1u : kPrevious.size()) << c.name;
        if (!c.ok) {
            EXPECT_EQ(fromFile, kPrevious) << c.name;
        }
    }
}

// Four gigabytes without a line feed: the reader stops at the first over-long line instead
// of holding the file. The file is sparse, so it costs the disk nothing.
TEST(ReaderLimits, AHugeFileWithoutLineFeedIsRefusedWithMemoryBounded)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = (dir.path() / "zeros.s2p").string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const bool sized = ftruncate(fd, off_t{4} << 30) == 0;
    close(fd);
    if (!sized) {
        GTEST_SKIP() << "the temp file system holds no 4 GB sparse file";
    }
    for (bool plain : {false, true}) {
        const long before = peakKilobytes();
        SParameterSet set = kPrevious;
        EXPECT_FALSE(TXEmulation::LoadS21(path.c_str(), &set, plain));
        EXPECT_EQ(set, kPrevious);
        EXPECT_LT(peakKilobytes() - before, 64 * 1024);
    }
}

TEST(ReaderLimits, FilesOfUpToTheMostPointsAreReadAndLongerOnesRefused)
{
    const size_t most = TXEmulation::kMaxS21Points;
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    for (bool plain : {false, true}) {
        const std::string atLimit = dir.write("limit.s2p", plain ? plainList(most) : touchstone(most));
        SParameterSet set = kPrevious;
        ASSERT_TRUE(TXEmulation::LoadS21(atLimit.c_str(), &set, plain)) << plain;
        ASSERT_EQ(set.size(), most);
        EXPECT_EQ(set.begin()->first, 1e6);
        EXPECT_EQ(set.rbegin()->first, most * 1e6);
        EXPECT_NEAR(std::abs(set.rbegin()->second), plain ? 1.0 : 0.5, 1e-12);

        const std::string over = dir.write("over.s2p", plain ? plainList(most + 1) : touchstone(most + 1));
        set = kPrevious;
        EXPECT_FALSE(TXEmulation::LoadS21(over.c_str(), &set, plain)) << plain;
        EXPECT_EQ(set, kPrevious);
    }
}

// A repeated frequency still counts: the limit is on data lines, which is what costs time.
// The noise block of a Touchstone file has the same limit.
TEST(ReaderLimits, RepeatedFrequenciesAndNoiseLinesCountTowardsTheLimit)
{
    const size_t most = TXEmulation::kMaxS21Points;
    std::string repeated = "# GHz S RI\n";
    std::string noise = "# GHz S RI\n1 0 0 1 0 0 0 0 0\n";
    for (size_t i = 0; i <= most; ++i) {
        repeated += "1 0 0 1 0 0 0 0 0\n";
        noise += "1 1.5 0.5 30 0.3\n";
    }
    SParameterSet set = kPrevious;
    EXPECT_FALSE(TXEmulation::ParseS21(repeated, &set, false));
    EXPECT_FALSE(TXEmulation::ParseS21(noise, &set, false));
    EXPECT_EQ(set, kPrevious);
    // One noise line fewer is within the limit.
    noise.resize(noise.size() - std::string("1 1.5 0.5 30 0.3\n").size());
    ASSERT_TRUE(TXEmulation::ParseS21(noise, &set, false));
    EXPECT_EQ(set.size(), 1u);
}

// Network lines and noise lines have a limit each: a file may hold the most of both.
TEST(ReaderLimits, NetworkAndNoiseLinesCountApart)
{
    const size_t most = TXEmulation::kMaxS21Points;
    std::string text = "# GHz S RI\n";
    for (size_t i = 1; i <= most; ++i) {
        text += std::to_string(i) + " 0 0 1 0 0 0 0 0\n";
    }
    for (size_t i = 0; i < most; ++i) {
        text += "1 1.5 0.5 30 0.3\n";
    }
    SParameterSet set = kPrevious;
    ASSERT_TRUE(TXEmulation::ParseS21(text, &set, false));
    EXPECT_EQ(set.size(), most);
    text += "1 1.5 0.5 30 0.3\n";
    EXPECT_FALSE(TXEmulation::ParseS21(text, &set, false));
}

}  // namespace
