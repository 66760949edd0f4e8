/*
 * bertdrive: host interface of the bit-error-rate test instrument library.
 *
 * Every function has C linkage. Status conventions differ per family:
 *   qxconnection_  1 = success, 0 = failure
 *   qxpll_         no status (see each function)
 */
#ifndef BERTDRIVE_H
#define BERTDRIVE_H

#include <stdint.h>

#if defined(BERTDRIVE_BUILDING)
#define BERTDRIVE_API __attribute__((visibility("default")))
#else
#define BERTDRIVE_API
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

/* A planner handle; never null. */
BERTDRIVE_API void* qxpll_CreateInstance(void);
/* Plans the clock chip for output *foutA (MHz) on the given board. The two
 * arrays need room for 504 entries; *regCount receives the number of pairs
 * (0 when the request cannot be planned). */
BERTDRIVE_API void qxpll_Calculate(void* planner, double* finA, double* foutA, double* finB, double* foutB,
                                   uint16_t* regAddresses, uint16_t* regValues, int* regCount, int board,
                                   int variant);
BERTDRIVE_API void qxpll_DestroyInstance(void* planner);

#ifdef __cplusplus
}
#endif

#endif /* BERTDRIVE_H */
