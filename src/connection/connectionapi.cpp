// The qxconnection_ functions: find the object, call one operation, map to 1/0.
#include <cstring>
#include <new>
#include <vector>

#include "bertdrive.h"
#include "connection/Connection.h"
#include "connection/Ethernet.h"
#include "connection/FPGA.h"
#include "vocabulary/WireBytes.h"

using tessarin::BlockInfo;
using tessarin::Connection;

namespace {

// Copies the host's block list into the connection's type; false, touching nothing, for a
// list that is not usable or more blocks than a packet carries.
bool copyBlocks(int count, const Block_Info* blocks, std::vector<BlockInfo>& out)
{
    if (count < 0 || count > tessarin::kMaxStreamBlocks || (count > 0 && blocks == nullptr)) return false;
    out.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) out[static_cast<size_t>(i)] = BlockInfo{blocks[i].address, blocks[i].length};
    return true;
}

}  // namespace

extern "C" {

BERTDRIVE_API qxconnection* qxconnection_createInstance(const char* address)
{
    try {
        // The address field holds 255 characters; a longer text would not fit it.
        if (address == nullptr || std::strlen(address) >= tessarin::kAddressCapacity) return nullptr;
        // No probe for a text that names no address: it could only fail.
        if (!Connection::namesAddress(address)) return nullptr;
        tessarin::CONNTYPE type = tessarin::CONNTYPE_NONE;
        if (!Connection::detectConnectionType(address, &type)) return nullptr;
        auto* handle = new qxconnection{nullptr};
        if (type == tessarin::CONNTYPE_ETHERNET)
            handle->connection = new tessarin::EthernetConnection(address);
        else
            handle->connection = new tessarin::FPGAConnection(address);
        return handle;
    } catch (...) {
        return nullptr;
    }
}

BERTDRIVE_API void qxconnection_destroyInstance(qxconnection* handle)
{
    if (handle == nullptr) return;
    delete handle->connection;
    delete handle;
}

BERTDRIVE_API int qxconnection_openConnection(qxconnection* handle)
{
    if (handle == nullptr || handle->connection == nullptr) return 0;
    try {
        return handle->connection->connect() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

BERTDRIVE_API int qxconnection_closeConnection(qxconnection* handle)
{
    if (handle == nullptr || handle->connection == nullptr) return 0;
    try {
        return handle->connection->disconnect() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

BERTDRIVE_API int qxconnection_accessRegister(qxconnection* handle, REGACCESS op, RegisterInfo reg, uint16_t* buffer)
{
    if (handle == nullptr || handle->connection == nullptr || buffer == nullptr) return 0;
    // Both links would send any other operation as a read.
    if (op != REGACCESS_READ && op != REGACCESS_WRITE) return 0;
    try {
        return handle->connection->accessRegister(op, reg, buffer) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

BERTDRIVE_API int qxconnection_readBoardID(qxconnection* handle, uint16_t* id)
{
    if (handle == nullptr || handle->connection == nullptr || id == nullptr) return 0;
    try {
        uint16_t scratch[1024] = {};
        RegisterInfo reg{0, 0x14};
        if (!handle->connection->accessRegister(REGACCESS_READ, reg, scratch)) {
            *id = 0;
            return 0;
        }
        if (dynamic_cast<tessarin::FPGAConnection*>(handle->connection) != nullptr) {
            // The bridge leaves the register value itself in the first word.
            *id = scratch[0];
        } else {
            // The packet interface's reply carries the value in bytes 1 and 2, low first.
            std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(scratch), sizeof scratch);
            *id = *QX::SignalTestKit::wire::getU16LE(bytes, 1);
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

BERTDRIVE_API int qxconnection_streamReceive(qxconnection* handle, uint8_t* buffer)
{
    if (handle == nullptr || handle->connection == nullptr || buffer == nullptr) return 0;
    try {
        return handle->connection->streamReceive(buffer) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

BERTDRIVE_API int qxconnection_streamRead(qxconnection* handle, uint8_t command, int count, Block_Info* blocks,
                                          uint8_t* reply, int* requestId)
{
    if (handle == nullptr || handle->connection == nullptr || reply == nullptr || requestId == nullptr) return 0;
    try {
        std::vector<BlockInfo> copy;
        if (!copyBlocks(count, blocks, copy)) return 0;
        return handle->connection->streamRead(command, count, copy.data(), reply, *requestId) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

BERTDRIVE_API int qxconnection_streamWrite(qxconnection* handle, uint8_t command, int count, Block_Info* blocks,
                                           uint8_t* data, int* requestId)
{
    if (handle == nullptr || handle->connection == nullptr || requestId == nullptr) return 0;
    try {
        std::vector<BlockInfo> copy;
        if (!copyBlocks(count, blocks, copy)) return 0;
        return handle->connection->streamWrite(command, count, copy.data(), data, *requestId) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
