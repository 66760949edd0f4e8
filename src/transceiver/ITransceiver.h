// The pluggable module in the adapter of the board with a module cage, reached through the
// instrument's module bridge.
#pragma once

#include <cstdint>

#include "bertdrive.h"

namespace QX::SignalTestKit {

// The module types are those of the host interface, so a host record is the record itself.
using ::ADAPTERTYPE;
using ::ADAPTERTYPE_NONE;
using ::ADAPTERTYPE_QDD;
using ::ADAPTERTYPE_OSFP;
using ::ADAPTERTYPE_QSFP;
using ::ADAPTERTYPE_SFP_DD;
using ::HWSIGNALCNTRL;
using ::HWSIGNALCNTRL_PIN0;
using ::HWSIGNALCNTRL_PIN1;
using ::HWSIGNALCNTRL_PIN2;
using ::RXAMPLITUDE;
using ::TRANSCEIVERPAGE;
using ::TRANSCEIVERPAGE_LOWER;
using ::TRANSCEIVERPAGE_00H;
using ::TRANSCEIVERPAGE_01H;
using ::TRANSCEIVERPAGE_02H;
using ::TRANSCEIVERPAGE_03H;
using ::TRANSCEIVERPAGE_10H;
using ::TRANSCEIVERPAGE_11H;
using ::TransceiverConfigurationSettings;

// Every operation answers true when the instrument (and through it the module) accepted
// the request. The base answers false at once and touches nothing.
class ITransceiver {
public:
    explicit ITransceiver(qxconnection* connection) : connection(connection) {}
    // The instance releases its module object when it is replaced on a reconnect.
    virtual ~ITransceiver() = default;
    ITransceiver(const ITransceiver&) = delete;
    ITransceiver& operator=(const ITransceiver&) = delete;

    virtual bool TransceiverSequentialRead(uint16_t bank, uint16_t page, uint16_t address, uint16_t count,
                                           uint16_t* values);
    virtual bool TransceiverSequentialWrite(uint16_t bank, uint16_t page, uint16_t address, uint16_t count,
                                            uint16_t* values);
    virtual bool SetTXOutputDisable(int lane, bool on);
    virtual bool SetTXDataPathDeInit(int lane, bool on);
    virtual bool SetTXForceSquelch(int lane, bool on);
    virtual bool SetTXSquelchDisable(int lane, bool on);
    virtual bool SetTXPolarityFlip(int lane, bool on);
    virtual bool SetTXInputEqualization(int lane, int value);
    virtual bool GetActiveConfiguration(TransceiverConfigurationSettings& settings);
    virtual bool SetRXPolarityFlip(int lane, bool on);
    virtual bool SetRXSquelchDisable(int lane, bool on);
    virtual bool SetRXOutputDisable(int lane, bool on);
    virtual bool SetRXPreCursor(int lane, int value);
    virtual bool SetRXPostCursor(int lane, int value);
    virtual bool SetRXAmplitude(int lane, RXAMPLITUDE value);
    virtual bool SetControlPin(HWSIGNALCNTRL pin, bool level);
    virtual bool GetMSAValues(TRANSCEIVERPAGE* pages, uint16_t* values, uint8_t count);
    virtual bool SetExternalAdapterMode(bool on);

    // Reads the fitted adapter's code into *type, which is written only on success.
    static bool DetectAdapterType(qxconnection* connection, ADAPTERTYPE* type);

    qxconnection* getConnection() const { return connection; }

protected:
    qxconnection* connection;  // not owned
};

}  // namespace QX::SignalTestKit
