// The device base class: cached board information, the instance name, the pattern code
// tables, the protocol answers and the refusal of every model operation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "core/IBert.h"

using namespace QX::SignalTestKit;
using coretest::Bytes;

namespace {

// Exposes the instance name so the tests can read what InitializeInstance stored.
class NamedBert : public IBert {
public:
    using IBert::IBert;
    const char* Name() const { return instanceName; }
};

using Device = coretest::SimFixture;

TEST_F(Device, BoardInformationIsReadOnceThenCached)
{
    // Board information is read as 16-bit big-endian fields: 0x18A5 = 6309 board id, 0x000C = 12
    // hardware variant, 0x0103 firmware version.
    sim->setBytes(0x00, {0x18, 0xA5, 0x00, 0x0C, 0x01, 0x03});
    IBert device(handle);
    // No board read has succeeded yet, so the device does not report itself initialized.
    EXPECT_FALSE(device.GetInitializationStatus());
    const BoardInfo first = device.GetBoardInformation();
    const BoardInfo second = device.GetBoardInformation();
    EXPECT_TRUE(device.GetInitializationStatus());
    EXPECT_EQ(first.boardId, 6309);
    EXPECT_EQ(first.hardwareVariant, 12);
    EXPECT_EQ(second.firmwareVersion, 0x103);
    // The second call is answered from the cache, so only one request goes out.
    EXPECT_EQ(sim->requestCount(), 1u);
}

TEST_F(Device, FailedBoardReadIsRetriedOnTheNextCall)
{
    // The first request fails; the device reports board id 0, stays uninitialized and caches
    // nothing, so the call after reconnecting reads again.
    sim->closeAtRequest(0);
    IBert device(handle);
    EXPECT_EQ(device.GetBoardInformation().boardId, 0);
    EXPECT_FALSE(device.GetInitializationStatus());
    Reconnect();
    sim->setBytes(0x00, {0x18, 0x9D});
    // Only the first two bytes are set; 0x189D = 6301 alone shows the second read took place.
    EXPECT_EQ(device.GetBoardInformation().boardId, 6301);
    EXPECT_TRUE(device.GetInitializationStatus());
}

// The device's own record, not the host's record of the same name.
using DeviceParams = QX::SignalTestKit::InstanceParams;

DeviceParams Params(const std::string& name)
{
    // Zero-initialized, so a name shorter than the field is followed by zero bytes; a name that
    // fills it gets no terminator, which the next test relies on.
    DeviceParams p{};
    // Copies at most sizeof instanceName bytes and never the string's own terminator.
    std::memcpy(p.instanceName, name.data(), std::min(name.size(), sizeof p.instanceName));
    return p;
}

TEST_F(Device, InitializeKeepsTheNameEvenWhenTheBoardDoesNotAnswer)
{
    sim->closeAtRequest(0);
    NamedBert device(handle);
    // InitializeInstance reports the failed board exchange but still stores the name.
    EXPECT_FALSE(device.InitializeInstance(Params("bench 3")));
    EXPECT_STREQ(device.Name(), "bench 3");
}

TEST_F(Device, InstanceNameIsBoundedAndTerminated)
{
    const std::string longest(255, 'a');
    NamedBert device(handle);
    // 255 characters and a terminator fit the field, so the whole name survives.
    EXPECT_TRUE(device.InitializeInstance(Params(longest)));
    EXPECT_EQ(std::string(device.Name()), longest);

    // No terminator anywhere in the host's 256 characters: the last one is cut.
    NamedBert unterminated(handle);
    // InitializeInstance still succeeds; only the stored copy is shortened.
    EXPECT_TRUE(unterminated.InitializeInstance(Params(std::string(256, 'b'))));
    EXPECT_EQ(std::string(unterminated.Name()), std::string(255, 'b'));
}

TEST(PatternCodes, TablesInBothDirections)
{
    // Pattern lookups use fixed tables, so a device without a connection serves.
    IBert device(nullptr);
    const uint16_t none = 0xFFFF;
    // type: generator code, checker code
    const uint16_t table[17][2] = {
        {0, 0},     {10, none}, {1, 1},     {2, 2},     {9, 9},     {3, 3},     {16, 16},   {4, 4},     {5, 5},
        {11, none}, {8, none},  {12, none}, {13, none}, {14, none}, {15, none}, {6, none},   {7, none},
    };
    // Each type maps to a generator code and a checker code, and 0xFFFF marks a type the checker
    // cannot use: type 1 gives generator code 10 and no checker code.
    for (int type = 0; type < 17; ++type) {
        const auto t = static_cast<IBERT_PATTERNTYPE>(type);
        EXPECT_EQ(device.GetPatternData(t, true), table[type][0]) << type;
        EXPECT_EQ(device.GetPatternData(t, false), table[type][1]) << type;
    }
    // Types outside 0-16, negative or huge, give 0xFFFF in both directions.
    for (int type : {-1, 17, 1000, INT32_MIN}) {
        EXPECT_EQ(device.GetPatternData(static_cast<IBERT_PATTERNTYPE>(type), true), none) << type;
        EXPECT_EQ(device.GetPatternData(static_cast<IBERT_PATTERNTYPE>(type), false), none) << type;
    }

    // code: type when transmitting, type when receiving
    const int inverse[17][2] = {
        {0, 0}, {2, 2},  {3, 3},  {5, 5},  {7, 7},  {8, 8},  {15, 0}, {16, 0}, {10, 0},
        {4, 4}, {1, 0},  {9, 0},  {11, 0}, {12, 0}, {13, 0}, {14, 0}, {6, 6},
    };
    // The reverse lookup goes from code back to type, and a code no type uses on that side gives
    // 0: code 6 gives type 15 when transmitting, since type 15's generator code is 6, and 0 when
    // receiving, since no checker code is 6.
    for (int code = 0; code < 17; ++code) {
        EXPECT_EQ(device.GetPatternType(static_cast<uint16_t>(code), true), inverse[code][0]) << code;
        EXPECT_EQ(device.GetPatternType(static_cast<uint16_t>(code), false), inverse[code][1]) << code;
    }
    // Codes past 16 also give 0, so a result of 0 alone does not tell code 0 from an unknown code.
    for (uint16_t code : {uint16_t{17}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(device.GetPatternType(code, true), 0);
        EXPECT_EQ(device.GetPatternType(code, false), 0);
    }
}

TEST(BaseAnswers, ProtocolDefaultsAndConstants)
{
    // These answers come from the base class alone; no connection is needed to read them.
    IBert device(nullptr);
    EXPECT_TRUE(device.UseCheckSum());
    EXPECT_TRUE(device.UseRequestAck());
    EXPECT_EQ(device.GetFECTypeBytes(), 2);
    EXPECT_EQ(device.GetDefaultPAM4Availability(), 3);
    EXPECT_EQ(device.GetNumberOfChannels(), 4);
    EXPECT_FALSE(device.getDataAcquireStatus());
    EXPECT_FALSE(device.get_calIsValid());
    EXPECT_FALSE(device.GetInitializationStatus());
    // With no model, the FFE taps for 500 come out as a scaling level of 60 with every tap and eye
    // level 0.
    const AdvancedAmplitude taps = device.CalculateFFETaps(500);
    EXPECT_EQ(taps.scalingLevel, 60);
    for (int v : {taps.mainTap, taps.postEmphasis, taps.preEmphasis, taps.innerEyeLevel, taps.outerEyeLevel}) {
        EXPECT_EQ(v, 0);
    }
}

// Every operation a model must supply, called on a plain device.
const std::vector<std::pair<std::string, std::function<bool(IBert&)>>> kModelOperations = {
    {"Connect", [](IBert& d) { return d.Connect('e'); }},
    {"Disconnect", [](IBert& d) { return d.Disconnect(); }},
    {"GetActiveConfig", [](IBert& d) { ConfigurationSettings c{}; return d.GetActiveConfig(c, true); }},
    {"ApplyConfiguration", [](IBert& d) { return d.ApplyConfiguration(); }},
    {"SetLinerate", [](IBert& d) { double r = 53.125; return d.SetLinerate(&r, true); }},
    {"SetTxPattern", [](IBert& d) { return d.SetTxPattern(0, PatternConfig{}, false); }},
    {"SetRxPattern", [](IBert& d) { return d.SetRxPattern(0, PatternConfig{}, false); }},
    {"SetEyeMode", [](IBert& d) { return d.SetEyeMode(IBERT_EYEMODE_NRZ, true); }},
    {"SetClockSource", [](IBert& d) { return d.SetClockSource(IBERT_CLOCKSOURCE_1, true); }},
    {"CommitConfig", [](IBert& d) { return d.CommitConfig(); }},
    {"SetClockMode", [](IBert& d) { return d.SetClockMode(IBERT_CLOCKMODE_FIXED_RATIO, false); }},
    {"SetDivider", [](IBert& d) { return d.SetDivider(4, false); }},
    {"GetClockOut", [](IBert& d) { double mhz = 0; return d.GetClockOut(mhz); }},
    {"SetAmplitude", [](IBert& d) { return d.SetAmplitude(0, 400, false); }},
    {"SetMainTap", [](IBert& d) { return d.SetMainTap(0, 1, false); }},
    {"SetPostEmphasis", [](IBert& d) { return d.SetPostEmphasis(0, 1, false); }},
    {"SetPreEmphasis", [](IBert& d) { return d.SetPreEmphasis(0, 1, false); }},
    {"SetInnerEyeLevel", [](IBert& d) { return d.SetInnerEyeLevel(0, 1, false); }},
    {"SetOutterEyeLevel", [](IBert& d) { return d.SetOutterEyeLevel(0, 1, false); }},
    {"SetScalingLevel", [](IBert& d) { return d.SetScalingLevel(0, 80, false); }},
    {"SetAdvancedAmplitude", [](IBert& d) { int a = 0; return d.SetAdvancedAmplitude(0, AdvancedAmplitude{}, a, false); }},
    {"SetFECMode", [](IBert& d) { return d.SetFECMode(IBERT_FECMODE_RS544_400G_X4, IBERT_FECPATTERN_NONE, true); }},
    {"SetGrayCoding", [](IBert& d) { return d.SetGrayCoding(true, true); }},
    {"GetGrayCoding", [](IBert& d) { bool on = false; return d.GetGrayCoding(&on); }},
    {"RxEnable", [](IBert& d) { return d.RxEnable(0, true); }},
    {"TxEnable", [](IBert& d) { return d.TxEnable(0, true); }},
    {"GetTxStatus", [](IBert& d) { bool on = false; return d.GetTxStatus(0, &on); }},
    {"GetRxStatus", [](IBert& d) { bool on = false; return d.GetRxStatus(0, &on); }},
    {"SetErrorRate", [](IBert& d) { double a = 0; return d.SetErrorRate(0, 1.0, a, false); }},
    {"SetErrorInsertion", [](IBert& d) { return d.SetErrorInsertion(0, ErrorStruct{}, false); }},
    {"StopErrorInsertion", [](IBert& d) { return d.StopErrorInsertion(0, false); }},
    {"SaveOptimalSettings", [](IBert& d) { return d.SaveOptimalSettings(0, 1, {1, 2, 3, 4, 5, 6}, false); }},
    {"SaveCalibrationValues", [](IBert& d) { return d.SaveCalibrationValues(0, 1, {1, 2, 3, 4, 5, 6}, false); }},
    {"LoadOptimalSettings", [](IBert& d) { std::vector<int> v; return d.LoadOptimalSettings(0, 1, v, false); }},
    {"LoadCalibrationValues", [](IBert& d) { std::vector<double> v; return d.LoadCalibrationValues(0, 1, v, false); }},
    {"SetTapsMode", [](IBert& d) { return d.SetTapsMode(IBERT_TAPSMODE_FFE, true); }},
    {"InitializeCalibrations", [](IBert& d) { return d.InitializeCalibrations(true); }},
    {"WriteAddress", [](IBert& d) { uint16_t w = 1; return d.WriteAddress(0x1500, &w, 1); }},
    {"SetDSPmode", [](IBert& d) { return d.SetDSPmode(0, IBERT_DSPMODE_1, true); }},
    {"SetActiveConfig", [](IBert& d) { return d.SetActiveConfig(ConfigurationSettings{}, true); }},
    {"SetNoiseLinerate", [](IBert& d) { double r = 29.0; return d.SetNoiseLinerate(&r, true); }},
    {"EnableNoise", [](IBert& d) { return d.EnableNoise(0, true, false); }},
    {"SetNoiseLevel", [](IBert& d) { return d.SetNoiseLevel(0, 3, false); }},
    {"SetNoiseTxPattern", [](IBert& d) { return d.SetNoiseTxPattern(0, PatternConfig{}, false); }},
    {"SetNoiseEyeMode", [](IBert& d) { return d.SetNoiseEyeMode(IBERT_EYEMODE_NRZ, true); }},
    {"SetShallowLoopback", [](IBert& d) { return d.SetShallowLoopback(true, true); }},
    {"SetNoiseStatus", [](IBert& d) { return d.SetNoiseStatus(true, false); }},
    {"SetNoiseBurstRate", [](IBert& d) { double a = 0; return d.SetNoiseBurstRate(0, 1.0, a, false); }},
    {"SetUserDefinedPattern", [](IBert& d) { return d.SetUserDefinedPattern(0, UserDefinedPatternDefinition{}, false); }},
    {"ReApplyConfiguration", [](IBert& d) { return d.ReApplyConfiguration(0xFFFF); }},
    {"SetAFETrim", [](IBert& d) { return d.SetAFETrim(IBERT_AFETRIM_OPT_1, true); }},
    {"SetCDRChannelSource", [](IBert& d) { return d.SetCDRChannelSource(1); }},
    {"SetCDRdivider", [](IBert& d) { return d.SetCDRdivider(2); }},
    {"SetCTLE", [](IBert& d) { return d.SetCTLE(0, 3, false); }},
    {"EnablePM", [](IBert& d) { return d.EnablePM(1, false); }},
    {"SetPMamplitude", [](IBert& d) { return d.SetPMamplitude(1, false); }},
    {"SetPMfrequency", [](IBert& d) { return d.SetPMfrequency(1, false); }},
    {"EnablePMRJ", [](IBert& d) { return d.EnablePMRJ(1, false); }},
    {"SetPMRJamplitude", [](IBert& d) { return d.SetPMRJamplitude(1, false); }},
    {"SetPMPhaseShift", [](IBert& d) { return d.SetPMPhaseShift(1, false); }},
    {"SetPMPRBBSamplitude", [](IBert& d) { return d.SetPMPRBBSamplitude(1, false); }},
    {"SetPMdataSwing", [](IBert& d) { return d.SetPMdataSwing(1, false); }},
    {"SetPMdataPattern", [](IBert& d) { return d.SetPMdataPattern(1, false); }},
    {"EnableFM", [](IBert& d) { return d.EnableFM(1, false); }},
    {"SetFMamplitude", [](IBert& d) { return d.SetFMamplitude(1, false); }},
    {"SetFMfrequency", [](IBert& d) { return d.SetFMfrequency(1, false); }},
    {"EnableFMRJ", [](IBert& d) { return d.EnableFMRJ(1, false); }},
    {"SetFMRJamplitude", [](IBert& d) { return d.SetFMRJamplitude(1, false); }},
    {"SetFMShift", [](IBert& d) { return d.SetFMShift(1, false); }},
    {"GetTarsaState", [](IBert& d) { return d.GetTarsaState(); }},
    {"CalculateAmplitude", [](IBert& d) { return d.CalculateAmplitude(AdvancedAmplitude{}, 0, IBERT_CALIBRATION_LOWRATE) != 0; }},
    {"GetAmplitudeRange", [](IBert& d) { return d.GetAmplitudeRange(IBERT_CALIBRATION_LOWRATE, 0).calibrationMode != -1; }},
};

TEST_F(Device, PlainDeviceRefusesEveryModelOperationWithoutAnExchange)
{
    IBert device(handle);
    for (const auto& [name, call] : kModelOperations) {
        // Each model operation on the base class returns false; for the two that return values, a
        // nonzero amplitude or a calibrationMode other than -1 would count as an answer.
        EXPECT_FALSE(call(device)) << name;
    }
    // No operation sent a request, so every refusal happens before the connection is used.
    EXPECT_EQ(sim->requestCount(), 0u);
    ConfigurationSettings after{};
    after.linerate = 1.0;
    // The refusal holds with the second argument false too.
    EXPECT_FALSE(device.GetActiveConfig(after, false));
    EXPECT_EQ(after.linerate, 1.0) << "a refused read-back leaves the record";
}

TEST(MeasurementQueue, PopsOldestFirst)
{
    IBert device(nullptr);
    std::vector<MeasurementsData> records(2);
    records[0].berData.bitCount[0] = 100;
    records[1].berData.bitCount[0] = 200;
    // QueueAcquisitionData returns the number of records held after adding: 2, then 3.
    EXPECT_EQ(device.QueueAcquisitionData(records), 2);
    EXPECT_EQ(device.QueueAcquisitionData({records[0]}), 3);
    // Records come out oldest first: 100, 200, then the copy of 100 added last.
    const auto first = device.PopAcquisitionData(3);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1].berData.bitCount[0], 200u);
    EXPECT_EQ(first[2].berData.bitCount[0], 100u);
    // The queue is now empty, so a pop gives nothing.
    EXPECT_TRUE(device.PopAcquisitionData(0).empty());
    device.QueueAcquisitionData(records);
    // A negative count takes every record held, here both.
    EXPECT_EQ(device.PopAcquisitionData(-5).size(), 2u);
}

}  // namespace
