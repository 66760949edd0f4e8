/* Compiled as C: proves the public header is plain C and the functions link. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "bertdrive.h"

int main(void)
{
    int failures = 0;
    uint16_t id = 0xFFFF;
    RegisterInfo reg = {0, 0x14};
    uint16_t buf[512];
    Block_Info block = {0, 2};
    uint8_t bytes[1024];
    int requestId = -1;

    /* Every handle function refuses a null handle. */
    failures += qxconnection_openConnection(NULL) != 0;
    failures += qxconnection_closeConnection(NULL) != 0;
    failures += qxconnection_readBoardID(NULL, &id) != 0;
    failures += qxconnection_accessRegister(NULL, REGACCESS_READ, reg, buf) != 0;
    failures += qxconnection_streamRead(NULL, 0, 1, &block, bytes, &requestId) != 0;
    failures += qxconnection_streamWrite(NULL, 0, 1, &block, bytes, &requestId) != 0;
    failures += qxconnection_streamReceive(NULL, bytes) != 0;
    qxconnection_destroyInstance(NULL);
    failures += id != 0xFFFF;

    /* The instance functions refuse a null instance and an unconnected one. */
    {
        const APIVersionRecord* version = qxbertmgr_APIVersion();
        qxbertmgr_instance* instance = qxbertmgr_createInstance();
        double rate = 25.0;
        bool on = false;
        ActiveConfigRecord config;
        BoardInfoRecord info;
        InstanceParams params;
        memset(&config, 0, sizeof config);
        memset(&params, 0, sizeof params);
        failures += version == NULL || version->versionMajor != 1 || version->versionMinor != 4;
        failures += instance == NULL;
        failures += qxbertmgr_openConnection(NULL, "127.0.0.1") != 1;
        failures += qxbertmgr_initializeInstance(instance, params) != 1;
        failures += qxbertmgr_setLinerate(NULL, &rate, false) != 1;
        failures += qxbertmgr_getGrayCoding(instance, &on) != 1;
        failures += qxbertmgr_setActiveConfig(instance, config) != 1;
        failures += qxbertmgr_getInfo(NULL, &info) != 1;
        failures += qxbertmgr_closeConnection(instance) != 1;
        /* The jitter functions report failure as 0. */
        failures += qxbertmgr_EnablePM(instance, true, false) != 0;
        failures += qxbertmgr_SetPMfrequency(NULL, 1, false) != 0;
        qxbertmgr_destroyInstance(instance);
        qxbertmgr_destroyInstance(NULL);
        failures += isTARSA;
    }

    /* The module functions refuse a null instance and one without a module, and the
     * host record has the size hosts expect. */
    {
        qxbertmgr_instance* instance = qxbertmgr_createInstance();
        TransceiverConfigurationSettings record;
        TRANSCEIVERPAGE pages[1] = {TRANSCEIVERPAGE_10H};
        ADAPTERTYPE type = ADAPTERTYPE_NONE;
        uint16_t values[128];
        failures += sizeof(TransceiverConfigurationSettings) != 120;
        failures += offsetof(TransceiverConfigurationSettings, rxAmplitude) != 72;
        failures += qxtxvr_sequentialRead(NULL, 0x10, 128, 1, values, 0) != 1;
        failures += qxtxvr_setTxOutputDisable(instance, 0, true) != 1;
        failures += qxtxvr_getActiveConfig(instance, &record) != 1;
        failures += qxtxvr_getMSAValues(instance, pages, values, 1) != 1;
        failures += qxbertmgr_setControlPin(instance, HWSIGNALCNTRL_PIN0, true) != 1;
        failures += qxbertmgr_detectAdapter(instance, &type) != 1 || type != ADAPTERTYPE_NONE;
        qxbertmgr_destroyInstance(instance);
    }

    /* Monitors, histograms, FEC links and taps refuse an instance that is not connected. */
    {
        qxbertmgr_instance* instance = qxbertmgr_createInstance();
        uint16_t values[8];
        uint32_t bins[256];
        int taps[7];
        int16_t response[16];
        memset(response, 0, sizeof response);
        failures += qxbertmgr_singleReadMonitor(instance, MONITORFLAGS_LOS, values) != 1;
        /* The monitor flags are a 32-bit enumeration of single bits, as the masks hold them. */
        failures += sizeof(MonitorFlags) != 4 || MONITORFLAGS_FEC_LINK != 16 || MONITORFLAGS_4096 != 0x1000;
        failures += qxbertmgr_readHistogramData(NULL, 0, bins) != 1;
        failures += qxbertmgr_configureFECLinks(instance, 0x000F, true, false) != 1;
        failures += qxbertmgr_getTxEmulationTapsFromLossAtNyquist(instance, taps, 10.0) != 1;
        failures += qxbertmgr_SetTXOptimization(instance, response) != 1;
        qxbertmgr_destroyInstance(instance);
    }

    /* The planner works from the shared library: a board profile, then a request it
     * cannot plan. */
    {
        static uint16_t addresses[504];
        static uint16_t values[504];
        double finA = 0, foutA = 156.25, finB = 0, foutB = 0;
        int count = -1;
        void* planner = qxpll_CreateInstance();
        failures += planner == NULL;
        qxpll_Calculate(planner, &finA, &foutA, &finB, &foutB, addresses, values, &count, 6305, -1);
        failures += count != 478 || addresses[0] != 0x0B24 || values[0] != 0xD8;
        foutA = -1.0;
        qxpll_Calculate(planner, &finA, &foutA, &finB, &foutB, addresses, values, &count, 6325, -1);
        failures += count != 0;
        qxpll_DestroyInstance(planner);
        qxpll_DestroyInstance(NULL);
    }

    printf("%d passed, %d failed\n", 35 - failures, failures);
    return failures == 0 ? 0 : 1;
}
