#include "models/QX7160EN.h"

#include "core/CommonBlock.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

namespace {


}  // namespace

QX7160EN::QX7160EN() : ModelDriver(nullptr) {}

bool QX7160EN::UseRequestAck()
{
    return boardInfo.firmwareVersion > 0x101;
}

bool QX7160EN::GetTarsaState()
{
    CommonBlock block(connection);
    uint8_t reply[REPLY_BYTES] = {};
    int length = 0;
    return block.AddReadBlock(REG_TARSA_STATE, 1, 0) && block.GetResponse(reply, length) && reply[0] != 0;
}

}  // namespace QX::SignalTestKit
