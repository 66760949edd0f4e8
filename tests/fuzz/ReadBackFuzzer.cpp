// The configuration read-back of every model, decoding arbitrary reply bytes: each model's
// driver is initialised and reads its active configuration back over a link that answers
// every read with the next bytes of the input, so the run is fast and repeatable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "connection/Connection.h"
#include "models/QX7120B.h"
#include "models/QX7120D.h"
#include "models/QX7120E.h"
#include "models/QX7120EN.h"
#include "models/QX7140B.h"
#include "models/QX7160D.h"
#include "models/QX7160E.h"
#include "models/QX7160EN.h"

using namespace QX::SignalTestKit;

namespace {

// Each stream read takes as many input bytes as its blocks ask for (fewer at the end of the
// input, the rest of the reply left zero); once the input is used up, reads fail. Writes
// are accepted; nothing else is served.
class ReplyLink : public tessarin::Connection {
public:
    ReplyLink(const uint8_t* data, size_t size) : Connection("0.0.0.0"), data_(data), size_(size) {}

    bool streamRead(uint8_t, int count, tessarin::BlockInfo* blocks, uint8_t* reply, int& requestId) override
    {
        if (size_ == 0) {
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
        if (requestId < 0) {
            requestId = requestCounter++;
        }
        return true;
    }
    bool accessRegister(REGACCESS, RegisterInfo, uint16_t*) override { return false; }
    bool connect() override { return true; }
    bool disconnect() override { return true; }
    bool sendBuffer(char*) override { return false; }
    bool receiveBuffer(char*, char*) override { return false; }
    bool streamReceive(uint8_t*) override { return false; }

private:
    const uint8_t* data_;
    size_t size_;
};

template <typename Model>
void readBack(const uint8_t* data, size_t size)
{
    ReplyLink link(data, size);
    qxconnection handle{&link};
    Model device(&handle);
    if (!device.InitializeInstance(QX::SignalTestKit::InstanceParams{})) {
        return;
    }
    ConfigurationSettings config{};
    device.GetActiveConfig(config, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readBack<QX7120B>(data, size);
    readBack<QX7140B>(data, size);
    readBack<QX7120D>(data, size);
    readBack<QX7160D>(data, size);
    readBack<QX7120E>(data, size);
    readBack<QX7160E>(data, size);
    readBack<QX7120EN>(data, size);
    readBack<QX7160EN>(data, size);
    return 0;
}
