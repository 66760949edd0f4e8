/*
 * Turns an adapter code into a newly allocated module object of the matching class.
 */
#include "transceiver/ITransceiverFactory.h"

#include "transceiver/OSFP.h"
#include "transceiver/QDD.h"
#include "transceiver/QSFP.h"
#include "transceiver/SFP_DD.h"

namespace QX::SignalTestKit {

ITransceiver* ITransceiverFactory::getTransceiver(qxconnection* connection, ADAPTERTYPE type)
{
    switch (type) {
    case ADAPTERTYPE_QDD:
        return new QDD(connection);
    case ADAPTERTYPE_OSFP:
        return new OSFP(connection);
    case ADAPTERTYPE_QSFP:
        return new QSFP(connection);
    case ADAPTERTYPE_SFP_DD:
        return new SFP_DD(connection);
    default:
        // ADAPTERTYPE_NONE and every unlisted code land here, so a caller must check for null
        // before use.
        return nullptr;
    }
}

}  // namespace QX::SignalTestKit
