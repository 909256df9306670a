/*
 * Formats lengths as seconds: 20000 ms gives "20s", 1500 ms gives "1.5s".
 */
#include "session/session_intervals.h"

namespace vesk {

QString secondsText(std::chrono::milliseconds length) {
    const qint64 ms = length.count();
    if (ms % 1000 == 0) return QStringLiteral("%1s").arg(ms / 1000);
    return QString::number(double(ms) / 1000.0, 'g', 6) + u's';
}

} // namespace vesk
