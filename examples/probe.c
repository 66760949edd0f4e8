/* A first contact with an instrument: probe its address, read the board identifier,
 * write a register and read it back. */
#include <stdio.h>
#include <stdlib.h>

#include "bertdrive.h"

int main(int argc, char** argv)
{
    const char* address = argc > 1 ? argv[1] : "127.0.0.2";
    qxconnection* link = qxconnection_createInstance(address);
    if (link == NULL) {
        fprintf(stderr, "probe: no instrument answers at %s (ports 6653 and 7)\n", address);
        return 1;
    }
    if (!qxconnection_openConnection(link)) {
        fprintf(stderr, "probe: cannot connect to %s\n", address);
        qxconnection_destroyInstance(link);
        return 1;
    }
    uint16_t board = 0;
    if (!qxconnection_readBoardID(link, &board)) {
        fprintf(stderr, "probe: the board identifier could not be read\n");
        qxconnection_closeConnection(link);
        qxconnection_destroyInstance(link);
        return 1;
    }
    printf("instrument at %s: board %u\n", address, (unsigned)board);

    /* A scratch word of the common register space, written and read back. */
    Block_Info block = {0x0010, 2};
    uint8_t data[2] = {0x12, 0x34};
    uint8_t reply[1024];
    int id = -1;
    int ok = qxconnection_streamWrite(link, 0x00, 1, &block, data, &id);
    id = -1;
    ok = ok && qxconnection_streamRead(link, 0x00, 1, &block, reply, &id);
    if (ok)
        printf("register 0x0010: wrote 0x1234, read back 0x%02X%02X\n", reply[0], reply[1]);
    else
        fprintf(stderr, "probe: the register exchange failed\n");

    qxconnection_closeConnection(link);
    qxconnection_destroyInstance(link);
    return ok && reply[0] == 0x12 && reply[1] == 0x34 ? 0 : 1;
}
