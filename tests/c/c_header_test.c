/* Compiled as C: proves the public header is plain C and the functions link. */
#include <stddef.h>
#include <stdio.h>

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

    printf("%d passed, %d failed\n", 8 - failures, failures);
    return failures == 0 ? 0 : 1;
}
