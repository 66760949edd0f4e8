/*
 * Gives the base module interface a refusal for every operation, so a module class that overrides
 * nothing turns down every request. DetectAdapterType is the one call that reaches the instrument.
 * It reads a two-byte register through a CommonBlock bound to the given connection and needs no
 * module object, so it can run before the factory picks a class.
 */
#include "transceiver/ITransceiver.h"

#include "core/CommonBlock.h"
#include "vocabulary/RegisterMap.h"

namespace QX::SignalTestKit {

bool ITransceiver::TransceiverSequentialRead(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t*) { return false; }
bool ITransceiver::TransceiverSequentialWrite(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t*) { return false; }
bool ITransceiver::SetTXOutputDisable(int, bool) { return false; }
bool ITransceiver::SetTXDataPathDeInit(int, bool) { return false; }
bool ITransceiver::SetTXForceSquelch(int, bool) { return false; }
bool ITransceiver::SetTXSquelchDisable(int, bool) { return false; }
bool ITransceiver::SetTXPolarityFlip(int, bool) { return false; }
bool ITransceiver::SetTXInputEqualization(int, int) { return false; }
bool ITransceiver::GetActiveConfiguration(TransceiverConfigurationSettings&) { return false; }
bool ITransceiver::SetRXPolarityFlip(int, bool) { return false; }
bool ITransceiver::SetRXSquelchDisable(int, bool) { return false; }
bool ITransceiver::SetRXOutputDisable(int, bool) { return false; }
bool ITransceiver::SetRXPreCursor(int, int) { return false; }
bool ITransceiver::SetRXPostCursor(int, int) { return false; }
bool ITransceiver::SetRXAmplitude(int, RXAMPLITUDE) { return false; }
bool ITransceiver::SetControlPin(HWSIGNALCNTRL, bool) { return false; }
bool ITransceiver::GetMSAValues(TRANSCEIVERPAGE*, uint16_t*, uint8_t) { return false; }
bool ITransceiver::SetExternalAdapterMode(bool) { return false; }

bool ITransceiver::DetectAdapterType(qxconnection* connection, ADAPTERTYPE* type)
{
    // A null destination is refused before any transfer is queued.
    if (type == nullptr) return false;
    CommonBlock block(connection);
    uint8_t reply[REPLY_BYTES] = {};
    int length = 0;
    // A failure to queue the read or to get a reply returns false with *type unchanged.
    if (!block.AddReadBlock(REG_ADAPTER_TYPE, 2, 0) || !block.GetResponse(reply, length)) return false;
    *type = static_cast<ADAPTERTYPE>(reply[0] << 8 | reply[1]);
    return true;
}

}  // namespace QX::SignalTestKit
