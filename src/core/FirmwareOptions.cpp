/*
 * Decodes the option block from a fixed table of big-endian fields, each giving a word index, a
 * byte offset and a width in bytes. Word 23 is read apart, with a width the caller chooses.
 */
#include "core/FirmwareOptions.h"

#include "vocabulary/WireBytes.h"

namespace QX::SignalTestKit {

namespace {

struct Field {
    int word;
    int offset;
    int width;
};

// Layout of the block; word 23 is handled apart since its width depends on the model.
// Bytes 150-159 and 166-169 carry nothing the library decodes.
constexpr Field kFields[] = {
    {0, 0, 2},    {1, 2, 2},    {2, 4, 2},    {3, 6, 2},    {4, 8, 2},    {5, 10, 2},   {6, 12, 2},
    {7, 14, 2},   {8, 16, 2},   {9, 18, 2},   {10, 20, 2},  {11, 22, 2},  {12, 24, 2},  {13, 26, 2},
    {14, 28, 2},  {15, 30, 2},  {16, 32, 2},  {17, 34, 2},  {18, 36, 2},  {19, 38, 2},  {20, 40, 8},
    {21, 48, 8},  {22, 56, 2},  {24, 60, 2},  {25, 62, 2},  {26, 64, 2},  {27, 66, 2},  {28, 68, 8},
    {29, 76, 2},  {30, 78, 2},  {31, 80, 8},  {32, 88, 8},  {33, 96, 8},  {34, 104, 8}, {35, 112, 8},
    {36, 120, 8}, {37, 128, 2}, {38, 130, 2}, {39, 132, 2}, {40, 134, 2}, {41, 136, 2}, {42, 138, 2},
    {43, 140, 2}, {44, 142, 2}, {45, 144, 2}, {46, 146, 2}, {47, 148, 2}, {53, 160, 2}, {54, 162, 2},
    {55, 164, 2}, {56, 170, 4}, {57, 174, 2},
};

// Word 23 starts at byte 58, between word 22 (bytes 56-57) and word 24 (bytes 60-61), so one or
// two bytes fit.
constexpr int kFecEngineOffset = 58;

}  // namespace

bool FirmwareOptions::Decode(std::span<const uint8_t> block, int fecTypeBytes, uint64_t defaultPam4, Words& words)
{
    if (block.size() < static_cast<std::size_t>(BLOCK_BYTES)) {
        return false;
    }
    Words decoded{};
    // The size check keeps every field inside the span: the last, word 57 at bytes 174-175, ends
    // at byte 176.
    for (const Field& f : kFields) {
        decoded[f.word] = *wire::getBE(block, f.offset, f.width);
    }
    // Any fecTypeBytes other than 1 reads two bytes.
    decoded[fecEngineType] = *wire::getBE(block, kFecEngineOffset, fecTypeBytes == 1 ? 1 : 2);
    if (decoded[pam4Availability] == 0xFFFF) {
        decoded[pam4Availability] = defaultPam4;
    }
    words = decoded;
    return true;
}

}  // namespace QX::SignalTestKit
