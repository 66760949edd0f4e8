// The configuration read-back of every model, decoding arbitrary reply bytes: each model's
// driver is initialised and reads its active configuration back over a link that answers
// every read with the next bytes of the input, so the run is fast and repeatable.
#include <cstddef>
#include <cstdint>

#include "ReplyLink.h"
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

template <typename Model>
void readBack(const uint8_t* data, size_t size)
{
    fuzz::ReplyLink link(data, size);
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
