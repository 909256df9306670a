// The two ways the protocol ends a connection: the stream ended (cleanly or with an error) while a
// read still needed bytes, or the peer broke the protocol.
#pragma once

#include "async/vesk_error.h"

#include <QString>
#include <exception>
#include <optional>

namespace vesk {

class RfbClosed : public VeskError {
public:
    // error: the connection's failure, or none when the peer ended the stream cleanly.
    RfbClosed(std::optional<QString> error, qint64 missing);

    const std::optional<QString>& error() const { return _error; }
    qint64 missing() const { return _missing; }

private:
    std::optional<QString> _error;
    qint64 _missing;
};

// Its message is the end reason of the connection.
class RfbProtocolError : public VeskError {
public:
    using VeskError::VeskError;
};

// The end reason of a connection that ended with this failure: the message of a protocol error or of a
// closed stream, "the session failed: <error>" for anything else.
QString rfbEndReason(std::exception_ptr error);

} // namespace vesk
