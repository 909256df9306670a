// Text that a peer controls (a version line, a desktop name, a refusal reason), made safe to show or log.
#pragma once

#include <QString>
#include <QStringView>

namespace vesk {

// The text with every control character, line or paragraph separator and bidirectional control replaced
// by U+FFFD, so that it can neither start a terminal escape sequence, nor forge a log line, nor reorder
// what is shown around it. Everything else is kept as it came.
QString peerText(QStringView text);

} // namespace vesk
