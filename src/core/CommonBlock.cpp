/*
 * Builds and sends requests to the common register space. Writes and reads are queued through the
 * base builder's QueueWrite and QueueRead, and Send and GetResponse then pass the queue and its
 * reply through STREAM_COMMON. GetInfo appends the board-information reads to whatever is already
 * queued and decodes the reply from the point where its own reads begin. SetSilab reads the board
 * through a second builder and has the clock planner compute a register list. It then streams the
 * addresses and then the values directly, one block each, outside the queue. The BER calls clear
 * the queue first, so each one sends only its own block.
 */
#include "core/CommonBlock.h"

#include <array>
#include <memory>
#include <vector>

#include "vocabulary/RegisterMap.h"
#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

namespace {

constexpr uint16_t BOARD_6309 = 6309;
constexpr uint16_t HARDWARE_VARIANT_12 = 12;
constexpr int PLANNER_VARIANT_NONE = -1;
constexpr int PLANNER_VARIANT_268 = 268;
constexpr double PLANNER_REFERENCE_MHZ = 156.25;

// Lets a unique_ptr release a planner instance through qxpll_DestroyInstance, so every return or
// throw after creation destroys it.
struct PlannerDeleter {
    void operator()(void* planner) const { qxpll_DestroyInstance(planner); }
};

// Sends `data` at once as a single block of the common stream, bypassing the queue; true only when
// the driver call returns 1, and the request id is discarded.
bool StreamOneBlock(qxconnection* connection, int address, std::vector<uint8_t>& data)
{
    Block_Info block{address, static_cast<int32_t>(data.size())};
    data.reserve(1);
    int requestId = -1;
    return qxconnection_streamWrite(connection, STREAM_COMMON, 1, &block, data.data(), &requestId) == 1;
}

}  // namespace

CommonBlock::CommonBlock(qxconnection* c) : BlockBuilder(c) {}

// The channel has no meaning in this space. The queued length is the words' byte count, so 3 words
// queue 6 bytes, and a failed AppendWords queues nothing.
bool CommonBlock::AddWriteBlock(int address, const uint16_t* words, int count, int /*channel*/)
{
    std::vector<uint8_t> payload;
    if (!AppendWords(words, count, payload)) {
        return false;
    }
    QueueWrite(address, 2 * count, std::move(payload));
    return true;
}

bool CommonBlock::AddReadBlock(int address, int length, int /*channel*/)
{
    // Only a negative length is refused; a zero-length read is queued.
    if (length < 0) {
        return false;
    }
    QueueRead(address, length);
    return true;
}

bool CommonBlock::AddWriteByte(int address, uint8_t value)
{
    QueueWrite(address, 1, {value});
    return true;
}

bool CommonBlock::Send()
{
    return SendBlocks(STREAM_COMMON);
}

// Discards the request id; the call goes to the virtual three-argument form, so a derived
// builder's choice of stream applies.
bool CommonBlock::GetResponse(uint8_t* buffer, int& length)
{
    int requestId = -1;
    return GetResponse(buffer, length, requestId);
}

bool CommonBlock::GetResponse(uint8_t* buffer, int& length, int& requestId)
{
    return ReadBlocks(STREAM_COMMON, buffer, length, requestId);
}

bool CommonBlock::AddChipResetBlock()
{
    const uint16_t one = 1;
    // Goes through the virtual AddWriteBlock, so a derived builder puts its own header in front of
    // the word.
    return AddWriteBlock(REG_CHIP_RESET, &one, 1, 0);
}

bool CommonBlock::GetInfo(BoardInfo& info)
{
    // Earlier reads on this builder come first in the reply.
    const int offset = byteCount;
    for (const BoardInfoBlock& b : BOARD_INFO_BLOCKS) {
        AddReadBlock(REG_BOARD_INFO + b.address, b.length, 0);
    }
    std::array<uint8_t, REPLY_BYTES> reply{};
    int length = 0;
    int requestId = -1;
    // The offset is checked before subspan, which is undefined past the array's end; a failed
    // fetch is refused as well.
    if (!GetResponse(reply.data(), length, requestId) || offset < 0 || offset > REPLY_BYTES) {
        return false;
    }
    const auto decoded = DecodeBoardInfo(std::span<const uint8_t>(reply).subspan(static_cast<std::size_t>(offset)));
    if (!decoded) {
        return false;
    }
    info = *decoded;
    return true;
}

bool CommonBlock::SetSilab(double frequency, std::optional<uint64_t> variantFlag)
{
    BoardInfo info{};
    // A separate builder does the read, so this builder's queued blocks are neither sent nor
    // extended by it.
    CommonBlock reader(connection);
    if (!reader.GetInfo(info)) {
        return false;
    }
    int variant = PLANNER_VARIANT_NONE;
    // Only board 6309 with hardware variant 12 and a present flag equal to 1 selects planner
    // variant 268; the same board with no option block keeps -1.
    if (info.boardId == BOARD_6309 && info.hardwareVariant == HARDWARE_VARIANT_12 && variantFlag &&
        *variantFlag == 1) {
        variant = PLANNER_VARIANT_268;
    }

    std::array<uint16_t, CLOCK_CHIP_MAX_PAIRS> addresses{};
    std::array<uint16_t, CLOCK_CHIP_MAX_PAIRS> values{};
    int count = 0;
    // Any exception from the planner becomes false; by then the unique_ptr has destroyed the
    // instance.
    try {
        std::unique_ptr<void, PlannerDeleter> planner(qxpll_CreateInstance());
        if (!planner) {
            return false;
        }
        // Both inputs run from the reference; output A is the requested frequency and output B
        // stays at the reference.
        double finA = PLANNER_REFERENCE_MHZ;
        double foutA = frequency;
        double finB = PLANNER_REFERENCE_MHZ;
        double foutB = PLANNER_REFERENCE_MHZ;
        qxpll_Calculate(planner.get(), &finA, &foutA, &finB, &foutB, addresses.data(), values.data(), &count,
                        info.boardId, variant);
    } catch (...) {
        return false;
    }
    // Rejects an empty list, and one longer than the arrays, before the arrays are indexed.
    if (count <= 0 || count > CLOCK_CHIP_MAX_PAIRS) {
        return false;
    }

    // Each address takes two big-endian bytes and each value only its low byte; for count 3 that
    // is 6 address bytes and 3 value bytes.
    std::vector<uint8_t> addressBytes(2 * static_cast<std::size_t>(count));
    std::vector<uint8_t> valueBytes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        wire::putU16BE(addressBytes, 2 * static_cast<std::size_t>(i), addresses[i]);
        valueBytes[i] = static_cast<uint8_t>(values[i] & 0xFF);
    }
    // The addresses go out first; when they fail, the values are not sent.
    if (!StreamOneBlock(connection, REG_CLOCK_CHIP_ADDRESSES, addressBytes)) {
        return false;
    }
    return StreamOneBlock(connection, REG_CLOCK_CHIP_VALUES, valueBytes);
}

bool CommonBlock::ConfigureBER(uint16_t mask)
{
    // Clearing first keeps earlier queued blocks from going out with the mask.
    ClearBlocks();
    AddWriteBlock(REG_BER_CHANNELS, &mask, 1, 0);
    return Send();
}

bool CommonBlock::StartBER(bool run)
{
    ClearBlocks();
    AddWriteByte(REG_BER_START, run ? 1 : 0);
    return Send();
}

int CommonBlock::ReadBERPacket(uint8_t* buffer, int& requestId)
{
    ClearBlocks();
    AddReadBlock(REG_BER_PACKET, BER_PACKET_BYTES, 0);
    int length = 0;
    // Success is reported as BER_PACKET_BYTES, whatever length the reply gave.
    return GetResponse(buffer, length, requestId) ? BER_PACKET_BYTES : 0;
}

}  // namespace QX::SignalTestKit
