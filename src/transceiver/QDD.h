// QSFP-DD modules managed by CMIS: memory transfers through the instrument's module bridge,
// the control pins, the adapter mode, and the lane controls of upper page 10h.
#pragma once

#include <cstdint>

#include "transceiver/ITransceiver.h"

namespace QX::SignalTestKit {

class QDD : public ITransceiver {
public:
    explicit QDD(qxconnection* connection) : ITransceiver(connection) {}

    // One reply packet holds this many values; a longer read is refused.
    static constexpr int MAX_READ_VALUES = 512;
    static constexpr int LANES = 8;
    static constexpr int PAGE_VALUES = 128;

    bool TransceiverSequentialRead(uint16_t bank, uint16_t page, uint16_t address, uint16_t count,
                                   uint16_t* values) override;
    bool TransceiverSequentialWrite(uint16_t bank, uint16_t page, uint16_t address, uint16_t count,
                                    uint16_t* values) override;
    bool SetTXOutputDisable(int lane, bool on) override;
    bool SetTXDataPathDeInit(int lane, bool on) override;
    bool SetTXForceSquelch(int lane, bool on) override;
    bool SetTXSquelchDisable(int lane, bool on) override;
    bool SetTXPolarityFlip(int lane, bool on) override;
    bool SetTXInputEqualization(int lane, int value) override;
    bool GetActiveConfiguration(TransceiverConfigurationSettings& settings) override;
    bool SetRXPolarityFlip(int lane, bool on) override;
    bool SetRXSquelchDisable(int lane, bool on) override;
    bool SetRXOutputDisable(int lane, bool on) override;
    bool SetRXPreCursor(int lane, int value) override;
    bool SetRXPostCursor(int lane, int value) override;
    bool SetRXAmplitude(int lane, RXAMPLITUDE value) override;
    bool SetControlPin(HWSIGNALCNTRL pin, bool level) override;
    bool GetMSAValues(TRANSCEIVERPAGE* pages, uint16_t* values, uint8_t count) override;
    bool SetExternalAdapterMode(bool on) override;

private:
    // Writes bank, page, address and count to the bridge, all four even after a failure;
    // true when all four were accepted.
    bool Select(uint16_t bank, uint16_t page, uint16_t address, uint16_t count);
    // Read-modify-write of the lane's bit of a page-10h byte.
    bool SetLaneBit(uint16_t byte, int lane, bool on);
    // Read-modify-write of the lane's 4-bit code; two lanes share a byte from `base` on.
    bool SetLaneNibble(uint16_t base, int lane, int value);
};

}  // namespace QX::SignalTestKit
