// The QX7140B: eight-channel board of the B family, the one with the module adapter.
#pragma once

#include <cstdint>
#include <vector>

#include "core/IBert.h"

namespace QX::SignalTestKit {

struct DeviceView;

class QX7140B : public IBert {
public:
    QX7140B();
    explicit QX7140B(qxconnection* connection);
    ~QX7140B() override;

    bool WriteAddress(int address, uint16_t* words, int count) override;

    using IBert::CalculateFFETaps;

    bool GetActiveConfig(ConfigurationSettings& out, bool readHardware) override;
    bool InitializeCalibrations(bool force) override;
    bool LoadCalibrationValues(int channel, int mode, std::vector<double>& values, bool force) override;
    bool LoadOptimalSettings(int channel, int mode, std::vector<int>& values, bool force) override;
    bool SaveCalibrationValues(int channel, int mode, std::vector<double> values, bool commit) override;
    bool SaveOptimalSettings(int channel, int mode, std::vector<int> values, bool commit) override;
    int CalculateAmplitude(AdvancedAmplitude taps, int channel, IBERT_CALIBRATION_MODES mode) override;
    AmplitudeRange GetAmplitudeRange(IBERT_CALIBRATION_MODES mode, int channel) override;

    // The tap set that gives `amplitude` by the channel's calibration; FFE taps not filled.
    AdvancedAmplitude CalculateFFETaps(int amplitude, int channel, IBERT_CALIBRATION_MODES mode);
    // The x in [0, xmax] at which the cubic reaches y, by `iterations` halvings.
    int ReturnXFromY(double c0, double c1, double c2, double c3, double xmax, int y, int iterations,
                     double tolerance);

    // A fresh read of the board information, outside the device's cache.
    bool GetInfo(BoardInfo& out);

private:
    DeviceView View();
};

}  // namespace QX::SignalTestKit
