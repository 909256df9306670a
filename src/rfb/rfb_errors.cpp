#include "rfb/rfb_errors.h"

#include "async/spawn.h"

namespace vesk {

namespace {

QString closedText(const std::optional<QString>& error, qint64 missing) {
    if (error) return QStringLiteral("the connection failed: ") % *error;
    return QStringLiteral("the peer closed the connection (%1 byte(s) short of a message)").arg(missing);
}

} // namespace

RfbClosed::RfbClosed(std::optional<QString> error, qint64 missing)
    : VeskError(closedText(error, missing)), _error(std::move(error)), _missing(missing) {}

QString rfbEndReason(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RfbProtocolError& e) {
        return e.message();
    } catch (const RfbClosed& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("the session failed: ") % errorText(error);
    }
}

} // namespace vesk
