// The pluggable module in the adapter of the board with a module cage, reached through the
// instrument's module bridge.
#pragma once

#include <cstdint>

#include "bertdrive.h"

namespace QX::SignalTestKit {

// Code of the adapter-type register; any other 16-bit code can come from the instrument.
enum ADAPTERTYPE : int32_t {
    ADAPTERTYPE_NONE = -1,
    ADAPTERTYPE_QDD = 1,
    ADAPTERTYPE_OSFP = 2,
    ADAPTERTYPE_QSFP = 3,
    ADAPTERTYPE_SFP_DD = 6,
};

enum HWSIGNALCNTRL : int32_t {
    HWSIGNALCNTRL_PIN0 = 0,
    HWSIGNALCNTRL_PIN1 = 1,
    HWSIGNALCNTRL_PIN2 = 2,
};

// A module amplitude code; its low 4 bits are the value written.
using RXAMPLITUDE = int32_t;

enum TRANSCEIVERPAGE : int32_t {
    TRANSCEIVERPAGE_LOWER = 0,
    TRANSCEIVERPAGE_00H = 1,
    TRANSCEIVERPAGE_01H = 2,
    TRANSCEIVERPAGE_02H = 3,
    TRANSCEIVERPAGE_03H = 4,
    TRANSCEIVERPAGE_10H = 5,
    TRANSCEIVERPAGE_11H = 6,
};

struct TransceiverConfigurationSettings {
    bool dataPathDeInit[8];
    bool txOutputDisable[8];
    bool txPolarityFlip[8];
    bool txSquelchDisable[8];
    bool txForceSquelch[8];
    uint8_t txInputEqualization[8];
    bool rxOutputDisable[8];
    bool rxPolarityFlip[8];
    bool rxSquelchDisable[8];
    RXAMPLITUDE rxAmplitude[8];
    uint8_t rxPreCursor[8];
    uint8_t rxPostCursor[8];
};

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
