/*
 * bertdrive: host interface of the bit-error-rate test instrument library.
 *
 * Every function has C linkage. Status conventions differ per family:
 *   qxconnection_  1 = success, 0 = failure
 *   qxtxvr_        0 = success, 1 = failure
 *   qxpll_         no status (see each function)
 */
#ifndef BERTDRIVE_H
#define BERTDRIVE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(BERTDRIVE_BUILDING)
#define BERTDRIVE_API __attribute__((visibility("default")))
#else
#define BERTDRIVE_API
#endif

/* Enumerations are 32 bits wide in C++ as in C (every value fits an int). */
#ifdef __cplusplus
#define BERTDRIVE_ENUM32 : int32_t
#else
#define BERTDRIVE_ENUM32
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Instrument link ------------------------------------------------- */

/* Opaque handle of one instrument connection. */
typedef struct qxconnection qxconnection;

typedef int32_t REGACCESS;
#define REGACCESS_READ 0
#define REGACCESS_WRITE 1

/* Register selector: the packet interface uses both fields, the register
 * bridge only the address. */
typedef struct RegisterInfo {
    uint16_t block;
    uint16_t address;
} RegisterInfo;

/* One block of a stream transfer: device address and length in bytes. */
typedef struct Block_Info {
    int32_t address;
    int32_t length;
} Block_Info;

/* Probes port 6653, then port 7 (5 s each); null when neither answers or
 * the address is not a usable text. */
BERTDRIVE_API qxconnection* qxconnection_createInstance(const char* address);
/* Releases the handle; close the connection first. */
BERTDRIVE_API void qxconnection_destroyInstance(qxconnection* handle);
BERTDRIVE_API int qxconnection_openConnection(qxconnection* handle);
BERTDRIVE_API int qxconnection_closeConnection(qxconnection* handle);
/* buffer must have room for 1024 bytes (the raw reply lands there). */
BERTDRIVE_API int qxconnection_accessRegister(qxconnection* handle, REGACCESS op, RegisterInfo reg,
                                              uint16_t* buffer);
BERTDRIVE_API int qxconnection_readBoardID(qxconnection* handle, uint16_t* id);
/* buffer must have room for 1024 bytes. */
BERTDRIVE_API int qxconnection_streamReceive(qxconnection* handle, uint8_t* buffer);
/* reply must have room for 1024 bytes. *requestId < 0 takes the connection's
 * rolling counter and receives the id used. */
BERTDRIVE_API int qxconnection_streamRead(qxconnection* handle, uint8_t command, int count, Block_Info* blocks,
                                          uint8_t* reply, int* requestId);
BERTDRIVE_API int qxconnection_streamWrite(qxconnection* handle, uint8_t command, int count, Block_Info* blocks,
                                           uint8_t* data, int* requestId);

/* ---- Clock planner ---------------------------------------------------- */

/* A new planner handle; null only when memory runs out. */
BERTDRIVE_API void* qxpll_CreateInstance(void);
/* Plans the clock chip for output *foutA (MHz) on the given board. The two
 * arrays need room for 504 entries; *regCount receives the number of pairs
 * (0 when the request cannot be planned). */
BERTDRIVE_API void qxpll_Calculate(void* planner, double* finA, double* foutA, double* finB, double* foutB,
                                   uint16_t* regAddresses, uint16_t* regValues, int* regCount, int board,
                                   int variant);
BERTDRIVE_API void qxpll_DestroyInstance(void* planner);

/* ---- Device enumerations ---------------------------------------------
 * The values travel to the instrument unchanged. */

/* Signalling mode, also of the noise generator. PAM4 is 0. */
typedef enum IBERT_EYEMODE_QX7100 BERTDRIVE_ENUM32 {
    IBERT_EYEMODE_PAM4 = 0,
    IBERT_EYEMODE_NRZ = 1,
    IBERT_EYEMODE_2 = 2,
    IBERT_EYEMODE_3 = 3
} IBERT_EYEMODE_QX7100;

/* Reference clock source; 1 is always allowed, 0 needs option word 9 bit 0. */
typedef enum IBERT_CLOCKSOURCE BERTDRIVE_ENUM32 {
    IBERT_CLOCKSOURCE_0 = 0,
    IBERT_CLOCKSOURCE_1 = 1
} IBERT_CLOCKSOURCE;

/* Clock output mode; mode 1 is refused by every model, CDR exists on B models only. */
typedef enum IBERT_CLOCKMODE BERTDRIVE_ENUM32 {
    IBERT_CLOCKMODE_DIVIDED = 0,
    IBERT_CLOCKMODE_1 = 1,
    IBERT_CLOCKMODE_FIXED_RATIO = 2,
    IBERT_CLOCKMODE_3 = 3,
    IBERT_CLOCKMODE_CDR = 4
} IBERT_CLOCKMODE;

/* Transmitter tap model: pre/main/post emphasis, or seven FFE taps. */
typedef enum IBERT_TAPSMODE BERTDRIVE_ENUM32 {
    IBERT_TAPSMODE_EMPHASIS = 0,
    IBERT_TAPSMODE_FFE = 1
} IBERT_TAPSMODE;

/* AFE trim of the D models (mode-word bits 6-7); other models accept and ignore it. */
typedef enum IBERT_AFETRIM_OPT BERTDRIVE_ENUM32 {
    IBERT_AFETRIM_OPT_0 = 0,
    IBERT_AFETRIM_OPT_1 = 1,
    IBERT_AFETRIM_OPT_2 = 2,
    IBERT_AFETRIM_OPT_3 = 3
} IBERT_AFETRIM_OPT;

/* Index of a calibration table: by family (D or not) and rate (below or at/above the threshold). */
typedef enum IBERT_CALIBRATION_MODES BERTDRIVE_ENUM32 {
    IBERT_CALIBRATION_D_LOWRATE = 0,
    IBERT_CALIBRATION_LOWRATE = 1,
    IBERT_CALIBRATION_D_HIGHRATE = 2,
    IBERT_CALIBRATION_HIGHRATE = 3
} IBERT_CALIBRATION_MODES;

/* Receiver DSP modes, by number; values not listed are refused. */
typedef enum IBERT_DSPMODE BERTDRIVE_ENUM32 {
    IBERT_DSPMODE_0 = 0,
    IBERT_DSPMODE_1 = 1,
    IBERT_DSPMODE_2 = 2,
    IBERT_DSPMODE_3 = 3,
    IBERT_DSPMODE_4 = 4,
    IBERT_DSPMODE_7 = 7,
    IBERT_DSPMODE_8 = 8,
    IBERT_DSPMODE_9 = 9,
    IBERT_DSPMODE_10 = 10,
    IBERT_DSPMODE_11 = 11,
    IBERT_DSPMODE_13 = 13,
    IBERT_DSPMODE_15 = 15
} IBERT_DSPMODE;

/* Generator and checker pattern types 0-16; 10 is the user-defined pattern. */
typedef enum IBERT_PATTERNTYPE BERTDRIVE_ENUM32 {
    IBERT_PATTERNTYPE_0 = 0,
    IBERT_PATTERNTYPE_1 = 1,
    IBERT_PATTERNTYPE_2 = 2,
    IBERT_PATTERNTYPE_3 = 3,
    IBERT_PATTERNTYPE_4 = 4,
    IBERT_PATTERNTYPE_5 = 5,
    IBERT_PATTERNTYPE_6 = 6,
    IBERT_PATTERNTYPE_7 = 7,
    IBERT_PATTERNTYPE_8 = 8,
    IBERT_PATTERNTYPE_9 = 9,
    IBERT_PATTERNTYPE_USER_DEFINED = 10,
    IBERT_PATTERNTYPE_11 = 11,
    IBERT_PATTERNTYPE_12 = 12,
    IBERT_PATTERNTYPE_13 = 13,
    IBERT_PATTERNTYPE_14 = 14,
    IBERT_PATTERNTYPE_15 = 15,
    IBERT_PATTERNTYPE_16 = 16
} IBERT_PATTERNTYPE;

/* FEC mode: NONE, RS(544)/RS(528) modes by link rate and lanes, 20-26 by number,
 * and the per-lane engine modes 40-51. */
typedef enum IBERT_FECMODE BERTDRIVE_ENUM32 {
    IBERT_FECMODE_NONE = -1,
    IBERT_FECMODE_RS544_400G_X4 = 0,
    IBERT_FECMODE_RS544_200G_X2 = 1,
    IBERT_FECMODE_2 = 2,
    IBERT_FECMODE_RS544_100G_X1 = 3,
    IBERT_FECMODE_RS544_100G_X4 = 4,
    IBERT_FECMODE_RS544_100G_X2 = 5,
    IBERT_FECMODE_RS528_100G_X1 = 6,
    IBERT_FECMODE_RS544_50G_X1 = 7,
    IBERT_FECMODE_RS544_50G_X2 = 8,
    IBERT_FECMODE_RS528_50G_X1 = 9,
    IBERT_FECMODE_RS528_25G_X1 = 10,
    IBERT_FECMODE_RS544_25G_X1 = 11,
    IBERT_FECMODE_20 = 20,
    IBERT_FECMODE_21 = 21,
    IBERT_FECMODE_22 = 22,
    IBERT_FECMODE_23 = 23,
    IBERT_FECMODE_24 = 24,
    IBERT_FECMODE_25 = 25,
    IBERT_FECMODE_26 = 26,
    IBERT_FECMODE_KALO_CW1280_25G = 40,
    IBERT_FECMODE_KALO_RS528_25G = 41,
    IBERT_FECMODE_KALO_RS544_25G = 42,
    IBERT_FECMODE_KALO_CW1280_50G = 43,
    IBERT_FECMODE_KALO_RS528_50G = 44,
    IBERT_FECMODE_KALO_RS544_50G = 45,
    IBERT_FECMODE_KALO_CW1280_100G = 46,
    IBERT_FECMODE_KALO_RS528_100G = 47,
    IBERT_FECMODE_KALO_RS544_100G = 48,
    IBERT_FECMODE_KALO_CW1280_200G = 49,
    IBERT_FECMODE_KALO_RS528_200G = 50,
    IBERT_FECMODE_KALO_RS544_200G = 51
} IBERT_FECMODE;

/* FEC pattern: NONE or any byte, passed through to the instrument (QX7140B only). */
typedef enum IBERT_FECPATTERN BERTDRIVE_ENUM32 {
    IBERT_FECPATTERN_NONE = -1
} IBERT_FECPATTERN;

/* ---- BERT instance ------------------------------------------------------
 * qxbertmgr_ functions return 0 for success and 1 for failure, also for a null
 * instance or one without a device (not connected). Output arguments are
 * written only on success. Enumerated arguments are int32_t values of the
 * device enumerations above (eye mode, clock source, FEC mode, ...). */

/* Opaque instance record. */
typedef struct qxbertmgr_instance qxbertmgr_instance;

typedef struct APIVersionRecord {
    int32_t versionMajor;
    int32_t versionMinor;
    int32_t versionRevision;
} APIVersionRecord;

/* Set when a Tarsa board (identifier 6311) was opened; never cleared. */
BERTDRIVE_API extern bool isTARSA;

/* Passed by value to qxbertmgr_initializeInstance; only instanceName is used. */
typedef struct InstanceParams {
    char instanceName[256];
    char auxText1[256];
    char auxText2[256];
    int32_t auxValue1;
    int32_t auxValue2;
} InstanceParams;

typedef struct PatternConfigRecord {
    int32_t patternType;
    bool invert;
    uint8_t reserved[16];
    uint64_t patternValue; /* carried, not used */
} PatternConfigRecord;

typedef struct ErrorStructRecord {
    int32_t errorType;
    uint8_t errorRate; /* insertion step */
    uint8_t errorCount;
} ErrorStructRecord;

typedef struct AdvancedAmplitudeRecord {
    int32_t mainTap;
    int32_t postEmphasis;
    int32_t preEmphasis;
    int32_t innerEyeLevel;
    int32_t outerEyeLevel;
    int32_t scalingLevel; /* percent */
    int32_t ffeTaps[7];
} AdvancedAmplitudeRecord;

typedef struct AmplitudeRangeRecord {
    int32_t minAmplitude;
    int32_t maxAmplitude;
    int32_t calibrationMode; /* -1 none */
} AmplitudeRangeRecord;

/* patternA is sent countA times, then patternB countB times. */
typedef struct UserDefinedPatternRecord {
    uint64_t patternA;
    uint8_t countA;
    uint64_t patternB;
    uint8_t countB;
} UserDefinedPatternRecord;

/* The whole configuration of a board, 0x5D0 bytes. */
typedef struct ActiveConfigRecord {
    double linerate; /* Gb/s */
    int32_t eyeMode;
    bool grayCoding;
    bool spareFlag1;
    bool spareFlag2;
    int32_t clockSource;
    int32_t clockMode;
    int32_t divider;
    bool fecEnabled;
    int32_t fecMode;
    int32_t fecPattern;
    int32_t tapsMode;
    bool spareFlag3;
    int32_t spareWord; /* never written */
    int32_t txPattern[8];
    int32_t rxPattern[8];
    bool txPatternInvert[8];
    bool rxPatternInvert[8];
    bool txEnabled[8];
    bool rxEnabled[8];
    int32_t amplitude[8];
    AdvancedAmplitudeRecord advancedAmplitude[8];
    AmplitudeRangeRecord amplitudeRange[8];
    int32_t errorType[8];
    uint8_t errorCount[8];
    uint8_t errorRate[8];
    bool errorInsertionOn[8];
    int32_t dspMode[8];
    bool calibrationValid;
    double noiseLinerate; /* Gb/s */
    bool noiseStatus;
    bool noiseEnabled[8];
    int32_t noiseLevel[8];
    int32_t noiseTxPattern[8];
    int32_t noiseEyeMode;
    UserDefinedPatternRecord noiseUserPattern[8];
    bool shallowLoopback;
    uint16_t fecLaneMask;
    UserDefinedPatternRecord userPattern[8];
    int32_t afeTrim;
    bool readBackFlag;
    int32_t rateBand; /* never written */
    int32_t cdrDivider;
    int32_t cdrChannelSource;
    int32_t ctle[8];
    bool pmEnabled;
    bool pmRJEnabled;
    uint16_t pmAmplitude;
    uint64_t pmFrequency;
    uint16_t pmRJAmplitude;
    uint16_t pmPhaseShift;
    uint16_t pmPRBSAmplitude;
    uint16_t pmDataSwing;
    uint16_t pmDataPattern;
    bool fmEnabled;
    bool fmRJEnabled;
    uint16_t fmAmplitude;
    uint64_t fmFrequency; /* the device keeps 16 bits */
    uint16_t fmRJAmplitude;
    uint16_t fmShift;
} ActiveConfigRecord;

/* Board information, 48 bytes. */
typedef struct BoardInfoRecord {
    uint16_t boardId;
    uint16_t hardwareVariant;
    uint16_t firmwareVersion;
    uint16_t infoWord;
    uint32_t ipAddress;
    uint32_t subnetMask;
    uint32_t gatewayAddress;
    uint32_t reserved20;
    uint64_t macAddress;
    char infoText[10]; /* not terminated */
    uint8_t reserved42;
    bool adapterPresent;
    uint32_t adapterType;
} BoardInfoRecord;

BERTDRIVE_API const APIVersionRecord* qxbertmgr_APIVersion(void);
/* The first x in 0..1000 whose calibration cubic c0 x^3 + c1 x^2 + c2 x + c3 lies within
 * 0.5, then 1, 2, 4, 8 of y; -1 when none does (or coefficients is null). */
BERTDRIVE_API int InversePolynomial(double* coefficients, double y);
/* Null when memory runs out; a process that cannot make the instance lock ends. */
BERTDRIVE_API qxbertmgr_instance* qxbertmgr_createInstance(void);
/* Connects to the instrument at a dotted IPv4 address and chooses its model driver. */
BERTDRIVE_API int qxbertmgr_openConnection(qxbertmgr_instance* instance, const char* address);
BERTDRIVE_API int qxbertmgr_initializeInstance(qxbertmgr_instance* instance, InstanceParams params);
BERTDRIVE_API int qxbertmgr_closeConnection(qxbertmgr_instance* instance);
/* Stops a running capture and waits for its thread, then releases the instance and
 * everything it holds. */
BERTDRIVE_API void qxbertmgr_destroyInstance(qxbertmgr_instance* instance);

/* Channels are 0-7. Functions marked (busy) fail while a capture runs. */
BERTDRIVE_API int qxbertmgr_setLinerate(qxbertmgr_instance* instance, double* linerate, bool commit); /* busy */
BERTDRIVE_API int qxbertmgr_setTxPattern(qxbertmgr_instance* instance, int channel, PatternConfigRecord pattern,
                                         bool commit);
BERTDRIVE_API int qxbertmgr_setRxPattern(qxbertmgr_instance* instance, int channel, PatternConfigRecord pattern,
                                         bool commit);
BERTDRIVE_API int qxbertmgr_setEyeMode(qxbertmgr_instance* instance, int32_t mode, bool commit); /* busy */
BERTDRIVE_API int qxbertmgr_setClockSource(qxbertmgr_instance* instance, int32_t source, bool commit); /* busy */
BERTDRIVE_API int qxbertmgr_setClockMode(qxbertmgr_instance* instance, int32_t mode, bool commit);
BERTDRIVE_API int qxbertmgr_setMonitorDivider(qxbertmgr_instance* instance, int divider, bool commit);
BERTDRIVE_API int qxbertmgr_getClockOut(qxbertmgr_instance* instance, double* megahertz);
BERTDRIVE_API int qxbertmgr_setAmplitude(qxbertmgr_instance* instance, int channel, int amplitude, bool commit);
BERTDRIVE_API int qxbertmgr_setMainTap(qxbertmgr_instance* instance, int channel, int value, bool commit);
BERTDRIVE_API int qxbertmgr_setPostEmphasis(qxbertmgr_instance* instance, int channel, int value, bool commit);
BERTDRIVE_API int qxbertmgr_setPreEmphasis(qxbertmgr_instance* instance, int channel, int value, bool commit);
BERTDRIVE_API int qxbertmgr_setInnerEyeLevel(qxbertmgr_instance* instance, int channel, int value, bool commit);
BERTDRIVE_API int qxbertmgr_setOuterEyeLevel(qxbertmgr_instance* instance, int channel, int value, bool commit);
BERTDRIVE_API int qxbertmgr_setScalingLevel(qxbertmgr_instance* instance, int channel, int value, bool commit);
/* *amplitude receives the resulting amplitude. */
BERTDRIVE_API int qxbertmgr_setAdvancedAmplitude(qxbertmgr_instance* instance, int channel,
                                                 AdvancedAmplitudeRecord value, int* amplitude, bool commit);
BERTDRIVE_API int qxbertmgr_setFECMode(qxbertmgr_instance* instance, int32_t mode, int32_t pattern,
                                       bool commit); /* busy */
BERTDRIVE_API int qxbertmgr_setGrayCoding(qxbertmgr_instance* instance, bool on, bool commit); /* busy */
BERTDRIVE_API int qxbertmgr_getGrayCoding(qxbertmgr_instance* instance, bool* on);
BERTDRIVE_API int qxbertmgr_RxEnable(qxbertmgr_instance* instance, int channel, bool enable);
BERTDRIVE_API int qxbertmgr_TxEnable(qxbertmgr_instance* instance, int channel, bool enable);
BERTDRIVE_API int qxbertmgr_getRxStatus(qxbertmgr_instance* instance, int channel, bool* enabled);
BERTDRIVE_API int qxbertmgr_getTxStatus(qxbertmgr_instance* instance, int channel, bool* enabled);
/* rate in millions of errors per second; *achieved receives the rate applied. */
BERTDRIVE_API int qxbertmgr_setErrorRate(qxbertmgr_instance* instance, int channel, double rate, double* achieved,
                                         bool commit);
BERTDRIVE_API int qxbertmgr_setErrorPattern(qxbertmgr_instance* instance, int channel, ErrorStructRecord error,
                                            bool commit);
BERTDRIVE_API int qxbertmgr_stopErrorInsertion(qxbertmgr_instance* instance, int channel, bool commit);
BERTDRIVE_API int qxbertmgr_setTapsMode(qxbertmgr_instance* instance, int32_t mode, bool commit); /* busy */
BERTDRIVE_API int qxbertmgr_setDSPMode(qxbertmgr_instance* instance, int channel, int32_t mode,
                                       bool commit); /* busy */
/* Writes count (0-506) words at a common byte address. */
BERTDRIVE_API int qxbertmgr_writeAddress(qxbertmgr_instance* instance, int address, uint16_t* words, int count);
/* options must have room for 58 words. */
BERTDRIVE_API int qxbertmgr_readFWOptions(qxbertmgr_instance* instance, uint64_t* options, bool force);
BERTDRIVE_API int qxbertmgr_setAFETrim(qxbertmgr_instance* instance, int32_t option, bool commit);
BERTDRIVE_API int qxbertmgr_setCDRChannelSource(qxbertmgr_instance* instance, int source);
BERTDRIVE_API int qxbertmgr_setCDRDivider(qxbertmgr_instance* instance, int divider);
BERTDRIVE_API int qxbertmgr_setCTLE(qxbertmgr_instance* instance, int channel, int value, bool commit);
BERTDRIVE_API int qxbertmgr_setUserDefinedPattern(qxbertmgr_instance* instance, int channel,
                                                  UserDefinedPatternRecord pattern, bool commit);
BERTDRIVE_API int qxbertmgr_setNoiseLinerate(qxbertmgr_instance* instance, double* linerate,
                                             bool commit); /* busy */
BERTDRIVE_API int qxbertmgr_setNoiseEyeMode(qxbertmgr_instance* instance, int32_t mode, bool commit); /* busy */
BERTDRIVE_API int qxbertmgr_setShallowLoopback(qxbertmgr_instance* instance, bool on, bool commit); /* busy */
BERTDRIVE_API int qxbertmgr_setNoiseStatus(qxbertmgr_instance* instance, bool on, bool commit);
BERTDRIVE_API int qxbertmgr_enableNoise(qxbertmgr_instance* instance, int channel, bool enable, bool commit);
BERTDRIVE_API int qxbertmgr_setNoiseLevel(qxbertmgr_instance* instance, int channel, int level, bool commit);
BERTDRIVE_API int qxbertmgr_setNoiseTxPattern(qxbertmgr_instance* instance, int channel, PatternConfigRecord pattern,
                                              bool commit);
BERTDRIVE_API int qxbertmgr_setNoiseBurstRate(qxbertmgr_instance* instance, int channel, double rate,
                                              double* achieved, bool commit);
/* No model implements these: they fail. */
BERTDRIVE_API int qxbertmgr_applyConfiguration(qxbertmgr_instance* instance);
BERTDRIVE_API int qxbertmgr_commitConfig(qxbertmgr_instance* instance);
BERTDRIVE_API int qxbertmgr_setActiveConfig(qxbertmgr_instance* instance, ActiveConfigRecord record); /* busy */
/* Fails until the instance was initialised. */
BERTDRIVE_API int qxbertmgr_getActiveConfig(qxbertmgr_instance* instance, ActiveConfigRecord* record);
BERTDRIVE_API int qxbertmgr_getInfo(qxbertmgr_instance* instance, BoardInfoRecord* record);
/* mode is a calibration mode 0-3. The load functions need room for 6 values; the save
 * functions take 0 to 6. */
BERTDRIVE_API int qxbertmgr_loadOptimalSettings(qxbertmgr_instance* instance, int channel, int mode, int* values,
                                                int* count, bool force);
BERTDRIVE_API int qxbertmgr_saveOptimalSettings(qxbertmgr_instance* instance, int channel, int mode,
                                                const int* values, int count, bool commit);
BERTDRIVE_API int qxbertmgr_loadCalibrationValues(qxbertmgr_instance* instance, int channel, int mode,
                                                  double* values, int* count, bool force);
BERTDRIVE_API int qxbertmgr_saveCalibrationValues(qxbertmgr_instance* instance, int channel, int mode,
                                                  const double* values, int count, bool commit);

/* ---- Pluggable module ---------------------------------------------------
 * The module in the adapter of board 6301, reached through the instrument's module
 * bridge. qxtxvr_ functions and the module functions of qxbertmgr_ return 0 for success
 * and 1 for failure, also for a null instance or one without a module object; then
 * nothing is sent. Outputs are written only on success. Lanes are 0-7. */


/* Code of the instrument's adapter-type register; any other 16-bit code can be read. */
typedef enum ADAPTERTYPE BERTDRIVE_ENUM32 {
    ADAPTERTYPE_NONE = -1,
    ADAPTERTYPE_QDD = 1,
    ADAPTERTYPE_OSFP = 2,
    ADAPTERTYPE_QSFP = 3,
    ADAPTERTYPE_SFP_DD = 6
} ADAPTERTYPE;

/* The module's hardware control pins. */
typedef enum HWSIGNALCNTRL BERTDRIVE_ENUM32 {
    HWSIGNALCNTRL_PIN0 = 0,
    HWSIGNALCNTRL_PIN1 = 1,
    HWSIGNALCNTRL_PIN2 = 2
} HWSIGNALCNTRL;

/* A receiver output amplitude code of the module; its low 4 bits are written. */
typedef int32_t RXAMPLITUDE;

/* One 128-byte page: LOWER is bytes 0-127; any other value n is upper page n - 1
 * (bytes 128-255), so 10H and 11H name upper pages 10h and 11h. */
typedef enum TRANSCEIVERPAGE BERTDRIVE_ENUM32 {
    TRANSCEIVERPAGE_LOWER = 0,
    TRANSCEIVERPAGE_00H = 1,
    TRANSCEIVERPAGE_01H = 2,
    TRANSCEIVERPAGE_02H = 3,
    TRANSCEIVERPAGE_03H = 4,
    TRANSCEIVERPAGE_10H = 5,
    TRANSCEIVERPAGE_11H = 6
} TRANSCEIVERPAGE;

/* The module's lane controls of upper page 10h, lane i in element i; 120 bytes. */
typedef struct TransceiverConfigurationSettings {
    bool dataPathDeInit[8];
    bool txOutputDisable[8];
    bool txPolarityFlip[8];
    bool txSquelchDisable[8];
    bool txForceSquelch[8];
    uint8_t txInputEqualization[8]; /* 4-bit codes */
    bool rxOutputDisable[8];
    bool rxPolarityFlip[8];
    bool rxSquelchDisable[8];
    RXAMPLITUDE rxAmplitude[8];     /* 4-bit codes */
    uint8_t rxPreCursor[8];         /* 4-bit codes */
    uint8_t rxPostCursor[8];        /* 4-bit codes */
} TransceiverConfigurationSettings;

/* Module memory, one 16-bit value a module byte (the byte in the low 8 bits), at
 * address, address + 1, ... of the bank and page. A read takes at most 512 values. */
BERTDRIVE_API int qxtxvr_sequentialRead(qxbertmgr_instance* instance, uint16_t page, uint16_t address,
                                        uint16_t count, uint16_t* values, uint16_t bank);
BERTDRIVE_API int qxtxvr_sequentialWrite(qxbertmgr_instance* instance, uint16_t page, uint16_t address,
                                         uint16_t count, uint16_t* values, uint16_t bank);
BERTDRIVE_API int qxtxvr_setTxOutputDisable(qxbertmgr_instance* instance, int lane, bool on);
BERTDRIVE_API int qxtxvr_setTxDataPathDeInit(qxbertmgr_instance* instance, int lane, bool on);
BERTDRIVE_API int qxtxvr_setTxForceSquelch(qxbertmgr_instance* instance, int lane, bool on);
BERTDRIVE_API int qxtxvr_setTxSquelchDisable(qxbertmgr_instance* instance, int lane, bool on);
BERTDRIVE_API int qxtxvr_setTxPolarityFlip(qxbertmgr_instance* instance, int lane, bool on);
/* The nibble setters write the low 4 bits of value. */
BERTDRIVE_API int qxtxvr_setTxInputEqualization(qxbertmgr_instance* instance, int lane, int value);
BERTDRIVE_API int qxtxvr_getActiveConfig(qxbertmgr_instance* instance, TransceiverConfigurationSettings* record);
BERTDRIVE_API int qxtxvr_setRxPolarityFlip(qxbertmgr_instance* instance, int lane, bool on);
BERTDRIVE_API int qxtxvr_setRxSquelchDisable(qxbertmgr_instance* instance, int lane, bool on);
BERTDRIVE_API int qxtxvr_setRxOutputDisable(qxbertmgr_instance* instance, int lane, bool on);
BERTDRIVE_API int qxtxvr_setRxPreCursor(qxbertmgr_instance* instance, int lane, int value);
BERTDRIVE_API int qxtxvr_setRxPostCursor(qxbertmgr_instance* instance, int lane, int value);
BERTDRIVE_API int qxtxvr_setRxAmplitude(qxbertmgr_instance* instance, int lane, RXAMPLITUDE value);
/* values must have room for 128 values a page; page k lands at values[128 k]. */
BERTDRIVE_API int qxtxvr_getMSAValues(qxbertmgr_instance* instance, TRANSCEIVERPAGE* pages, uint16_t* values,
                                      uint8_t pageCount);
BERTDRIVE_API int qxbertmgr_setControlPin(qxbertmgr_instance* instance, HWSIGNALCNTRL pin, bool on);
BERTDRIVE_API int qxbertmgr_setExternalAdapterMode(qxbertmgr_instance* instance, bool on);
/* Reads the adapter type into *type; needs a connected instance, not a module object. */
BERTDRIVE_API int qxbertmgr_detectAdapter(qxbertmgr_instance* instance, ADAPTERTYPE* type);

/* ---- Monitors, histograms and FEC links ------------------------------------
 * Monitor flags: 1 loss of signal, 2, 4, 8, 16 FEC links up, 32, 64, 128, 256, 512,
 * 2048, 4096 (1024 has no register). A read yields per flag: 3 values (flag 1), one per
 * channel (2-256), sixteen per channel (512), 26 (2048) or 80 (4096); values must have
 * room for them all (301 for every flag on eight channels). */

BERTDRIVE_API int qxbertmgr_singleReadMonitor(qxbertmgr_instance* instance, int32_t flag, uint16_t* values);
/* Reads every flag of mask in one exchange; the values follow each other flag by flag. */
BERTDRIVE_API int qxbertmgr_multiReadMonitor(qxbertmgr_instance* instance, int mask, uint16_t* values);
/* *los receives the three loss-of-signal bits. */
BERTDRIVE_API int qxbertmgr_readLOS(qxbertmgr_instance* instance, uint16_t* los);
/* Flag 64 needs bit 0 of option word 1 and an initialised instance; flag 512 needs a
 * non-zero option word 11. */
BERTDRIVE_API int qxbertmgr_enableMonitorFlag(qxbertmgr_instance* instance, int flag, bool on);
BERTDRIVE_API int qxbertmgr_enableMonitor(qxbertmgr_instance* instance, int mask);
/* Freezes the symbol-error histograms of the selected channels (0: every channel); each
 * must be allowed by option word 10, read when the instance was initialised. *mask
 * receives the channels frozen. */
BERTDRIVE_API int qxbertmgr_captureHistogramData(qxbertmgr_instance* instance, uint16_t selection, uint16_t* mask);
/* Reads the frozen bins of one channel's region (0-15): 160 values, 256 on the QX7160EN. */
BERTDRIVE_API int qxbertmgr_readHistogramData(qxbertmgr_instance* instance, int channel, uint32_t* bins);
/* Freezes, waits 300 ms and reads every frozen channel i into bytes 1024 i of buffer
 * (16 slots of 1024 bytes, the bins as uint32_t); other slots are left alone. Stops at
 * the first region that cannot be read; the slots read until then stay filled. */
BERTDRIVE_API int qxbertmgr_getHistogramData(qxbertmgr_instance* instance, uint16_t selection, uint8_t* buffer);
/* Writes the FEC lane mask. Unless noReset, resets the chip, re-applies the configuration
 * and waits 1.5 to 3.5 s for the links of lanes 0-7 in the mask; the status is that of the
 * configuration, whether the links came up or not. commit is not used. */
BERTDRIVE_API int qxbertmgr_configureFECLinks(qxbertmgr_instance* instance, uint16_t laneMask, bool noReset,
                                              bool commit);

/* ---- Transmit emulation and optimisation ---------------------------------
 * The tap functions need the FFE taps mode and a line rate read back; taps receives seven
 * values in per-mille of the sum of their magnitudes, only on success. They hold the
 * instance only to read the mode and rate. */

BERTDRIVE_API int qxbertmgr_getTxEmulationTapsFromLossAtNyquist(qxbertmgr_instance* instance, int* taps,
                                                                double lossDb);
/* path names a two-port Touchstone file. */
BERTDRIVE_API int qxbertmgr_getTxEmulationTapsFromSParams(qxbertmgr_instance* instance, int* taps,
                                                         const char* path);
/* Rewrites taps[0..6] of the sixteen with the strongest seven-tap window scaled to 1000
 * (all zero when every tap is 0); taps[7..15] are left. 0 whenever the instance is
 * connected and taps is not null. */
BERTDRIVE_API int qxbertmgr_SetTXOptimization(qxbertmgr_instance* instance, int16_t* taps);

/* ---- Jitter injection ------------------------------------------------- */

/* PM and FM jitter of the Tarsa board (identifier 6311). Unlike the other qxbertmgr_
 * functions these return 1 for success and 0 for failure (also for a null instance, a
 * missing device or any other board). Switching any of the four on holds the clock source
 * at source 0; switching one off writes the requested clock source back. The commit flags
 * are ignored. */
BERTDRIVE_API int qxbertmgr_EnablePM(qxbertmgr_instance* instance, bool on, bool commit);
BERTDRIVE_API int qxbertmgr_SetPMamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit);
/* The instrument takes the low 32 bits. */
BERTDRIVE_API int qxbertmgr_SetPMfrequency(qxbertmgr_instance* instance, uint64_t value, bool commit);
BERTDRIVE_API int qxbertmgr_EnablePMRJ(qxbertmgr_instance* instance, bool on, bool commit);
BERTDRIVE_API int qxbertmgr_SetPMRJamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit);
BERTDRIVE_API int qxbertmgr_SetPMPhaseShift(qxbertmgr_instance* instance, uint16_t value, bool commit);
BERTDRIVE_API int qxbertmgr_SetPMPRBBSamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit);
BERTDRIVE_API int qxbertmgr_SetPMdataSwing(qxbertmgr_instance* instance, uint16_t value, bool commit);
BERTDRIVE_API int qxbertmgr_SetPMdataPattern(qxbertmgr_instance* instance, uint16_t value, bool commit);
BERTDRIVE_API int qxbertmgr_EnableFM(qxbertmgr_instance* instance, bool on, bool commit);
BERTDRIVE_API int qxbertmgr_SetFMamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit);
/* The instrument takes the low 16 bits. */
BERTDRIVE_API int qxbertmgr_SetFMfrequency(qxbertmgr_instance* instance, uint64_t value, bool commit);
BERTDRIVE_API int qxbertmgr_EnableFMRJ(qxbertmgr_instance* instance, bool on, bool commit);
BERTDRIVE_API int qxbertmgr_SetFMRJamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit);
BERTDRIVE_API int qxbertmgr_SetFMPhaseShift(qxbertmgr_instance* instance, uint16_t value, bool commit);

/* ---- Capture ---------------------------------------------------------- */

/* Symbol-error histogram of one channel or link, 376 bytes; binCount entries are used. */
typedef struct SymbolErrorHistogramRecord {
    int32_t binCount;
    uint32_t bins[31];
    uint64_t binTotals[31];
} SymbolErrorHistogramRecord;

/* Bit-error counts per channel; times in ms. In eye mode PAM4 ber and totalBer are per
 * symbol bit and reportedBits counts two bits a symbol. */
typedef struct BERDataBERPart {
    bool valid;
    bool channelPresent[8];
    bool locked[8];
    double elapsedTime[8];
    uint64_t bitCount[8];
    uint32_t counterA[8];
    uint32_t counterB[8];
    uint64_t bitErrors[8];
    uint64_t totalCounterA[8];
    double ratioA[8];
    double totalRatioA[8];
    uint64_t totalCounterB[8];
    double ratioB[8];
    double totalRatioB[8];
    uint64_t totalBitErrors[8];
    double ber[8];
    double totalBer[8];
    uint64_t reportedBits[8];
} BERDataBERPart;

/* FEC decoder counts per channel. */
typedef struct BERDataFECPart {
    bool valid;
    bool channelPresent[8];
    bool locked[8];
    double elapsedTime[8];
    uint64_t bitCount[8];
    uint64_t reserved[4]; /* never written */
    uint32_t fecCounter1[8];
    uint32_t fecCounter2[8];
    uint64_t fecCounter3[8];
    uint32_t fecCounter4[8];
    uint32_t countYBits[8];
    double fecValue1[8];
    double fecValue2[8];
    double fecValue3[8];
    uint32_t countX[8];
    uint32_t countY[8];
    uint32_t codewordCount[8];
    double ratioX[8];
    uint64_t totalFecCounter1[8];
    uint64_t totalFecCounter2[8];
    uint64_t totalFecCounter3[8];
    uint64_t totalFecCounter4[8];
    uint64_t totalCountYBits[8];
    double meanFecValue1[8];
    double meanFecValue2[8];
    double meanFecValue3[8];
    uint64_t totalCountX[8];
    uint64_t totalCountY[8];
    uint64_t totalCodewordCount[8];
    double totalRatioX[8];
    SymbolErrorHistogramRecord histogram[8];
    uint64_t reportedBits[8];
} BERDataFECPart;

/* FEC link counts carried with the bit-error records, by link position. */
typedef struct BERDataExtendedPart {
    bool valid;
    bool linkPresent[8];
    bool linkLocked[8];
    uint32_t linkCounter1[8];
    uint32_t linkCounter2[8];
    uint32_t linkCounter3[8];
    uint64_t totalLinkCounter1[8];
    uint64_t totalLinkCounter2[8];
    uint64_t totalLinkCounter3[8];
    SymbolErrorHistogramRecord histogram[8];
} BERDataExtendedPart;

/* Per-lane FEC counts, by link position. */
typedef struct BERDataKaloPart {
    bool valid;
    bool linkPresent[8];
    bool locked[8];
    double elapsedTime[8];
    uint64_t bitCount[8];
    uint32_t countYBits[8];
    uint32_t countX[8];
    uint32_t countY[8];
    uint32_t codewordCount[8];
    double ratioX[8];
    uint64_t totalCountX[8];
    uint64_t totalCountY[8];
    uint64_t totalCodewordCount[8];
    double totalRatioX[8];
    SymbolErrorHistogramRecord histogram[8];
    uint64_t reportedBits[8];
} BERDataKaloPart;

/* One measurement frame, 12480 bytes. Only the fields of a valid part are written; every
 * other byte keeps what the host put there. */
typedef struct BERDataRecord {
    BERDataBERPart ber;
    BERDataFECPart fec;
    BERDataExtendedPart extended;
    BERDataKaloPart kalo;
} BERDataRecord;

/* Starts the capture thread on the channels of mask, after stopping and joining a running
 * one. Without keepAll only the first record of the latest cycle is kept. Returns 0. */
BERTDRIVE_API int qxbertmgr_startBER(qxbertmgr_instance* instance, uint16_t mask, bool keepAll);
/* Stops the capture and drops the records not yet taken. Once it returns the capture thread
 * ends, also when it had not started the capture yet. While a capture runs it ends it within
 * a second even when the instrument stopped answering (then it returns 1: the instrument did
 * not confirm the stop); destroy and a restart end a capture the same way. */
BERTDRIVE_API int qxbertmgr_stopBER(qxbertmgr_instance* instance);
/* out must have room for 1024 records; *count receives the number delivered, oldest first.
 * 5 when no capture runs, *count then untouched; 1, with nothing taken, for a null out or
 * count. */
BERTDRIVE_API int qxbertmgr_getAvailableBERData(qxbertmgr_instance* instance, BERDataRecord* out, int* count);
/* The capture thread's body: runs a capture in the caller's thread until it stops; 0 when
 * it was stopped, 1 when it failed. */
BERTDRIVE_API int qxbertmgr_startBERCaptureLoop(qxbertmgr_instance* instance, uint16_t mask, bool keepAll);

#ifdef __cplusplus
}
#endif

#endif /* BERTDRIVE_H */
