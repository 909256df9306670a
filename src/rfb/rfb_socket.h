// Joins a connection's socket to a fresh inbox: what arrives is appended, the socket's end stops the inbox
// cleanly and its failure stops it with the failure's text (which the end that follows does not replace).
#pragma once

#include "rfb/rfb_inbox.h"

#include <QAbstractSocket>
#include <memory>

namespace vesk {

// What the socket reads at a time: small enough to keep the inbox far below a frame, large enough to
// keep the socket quick (at 64 KiB a fast sender stalls between chunks).
constexpr qint64 kRfbReadLimit = 256 * 1024;

// The socket reads at most kRfbReadLimit bytes at a time, so that a fast peer cannot make the inbox grow
// far beyond what its reader needs. Bytes the socket buffered before are appended at once.
std::shared_ptr<RfbInbox> attachInbox(QAbstractSocket& socket);

} // namespace vesk
