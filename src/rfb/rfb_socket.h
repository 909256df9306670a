// Joins a connection's socket to a fresh inbox: what arrives is appended, the socket's end stops the inbox
// cleanly and its failure stops it with the failure's text (which the end that follows does not replace).
#pragma once

#include "rfb/rfb_inbox.h"

#include <QAbstractSocket>
#include <memory>

namespace vesk {

// What the socket buffers before it stops reading from the network, so that TCP holds a peer back that
// sends faster than the inbox's reader takes; large enough to keep the socket quick (at 64 KiB a fast
// sender stalls between chunks).
constexpr qint64 kRfbReadLimit = 256 * 1024;

// The inbox pulls the socket's bytes as its reader needs them (RfbInbox::pullFrom), so that it holds little
// more than one read's worth and the socket at most kRfbReadLimit. Bytes the socket buffered before are
// taken at once.
std::shared_ptr<RfbInbox> attachInbox(QAbstractSocket& socket);

} // namespace vesk
