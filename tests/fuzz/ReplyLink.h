// An in-process instrument link for the fuzz targets: it answers every stream read with the
// next bytes of the input, so a run is fast and repeatable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

#include "connection/Connection.h"

namespace fuzz {

// Each stream read takes as many input bytes as its blocks ask for (fewer at the end of the
// input, the rest of the reply left zero); once the input is used up, reads fail. Writes
// are accepted. Nothing else is served. After `exchanges` reads and writes every exchange
// fails, so that no retry loop of the library outlives the input.
class ReplyLink : public tessarin::Connection {
public:
    ReplyLink(const uint8_t* data, size_t size, long exchanges = std::numeric_limits<long>::max())
        : Connection("0.0.0.0"), data_(data), size_(size), exchangesLeft_(exchanges)
    {
    }

    bool streamRead(uint8_t, int count, tessarin::BlockInfo* blocks, uint8_t* reply, int& requestId) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (size_ == 0 || !takeExchange()) {
            return false;
        }
        long wanted = 0;
        for (int i = 0; i < count; ++i) {
            wanted += std::max(blocks[i].length, 0);
        }
        const size_t taken = std::min({static_cast<size_t>(std::min<long>(wanted, tessarin::kReplyCapacity)), size_,
                                       static_cast<size_t>(tessarin::kReplyCapacity)});
        std::memset(reply, 0, tessarin::kReplyCapacity);
        std::memcpy(reply, data_, taken);
        data_ += taken;
        size_ -= taken;
        if (requestId < 0) {
            requestId = requestCounter++;
        }
        return true;
    }
    bool streamWrite(uint8_t, int, tessarin::BlockInfo*, uint8_t*, int& requestId) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!takeExchange()) {
            return false;
        }
        if (requestId < 0) {
            requestId = requestCounter++;
        }
        return true;
    }
    bool accessRegister(REGACCESS, RegisterInfo, uint16_t*) override { return false; }
    bool connect() override { return true; }
    uint16_t port() const override { return tessarin::kPacketPort; }
    bool disconnect() override { return true; }
    bool sendBuffer(char*) override { return false; }
    bool receiveBuffer(char*, char*) override { return false; }
    bool streamReceive(uint8_t*) override { return false; }

private:
    bool takeExchange()
    {
        if (exchangesLeft_ <= 0) {
            return false;
        }
        --exchangesLeft_;
        return true;
    }

    std::mutex mutex_;
    const uint8_t* data_;
    size_t size_;
    long exchangesLeft_;
};

}  // namespace fuzz
