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
        qxbertmgr_destroyInstance(instance);
        qxbertmgr_destroyInstance(NULL);
        failures += isTARSA;
    }

    printf("%d passed, %d failed\n", 18 - failures, failures);
    return failures == 0 ? 0 : 1;
}
