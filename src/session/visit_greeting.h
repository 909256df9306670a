// The visit greeting, written once for both ends: the viewer's "VESK-VISIT <ticket>" line, the host's
// "VESK-VISIT-OK" and "VESK-VISIT-REJECT <reason>" answers, the readers of each, and the refusals that only
// the host of the ticket's own session gives. Runs on the application's event loop.
#pragma once

#include "rfb/rfb_inbox.h"
#include "session/peer_link.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vesk::visit {

// The viewer's line: presents the session ticket.
QString visitLine(const QString& ticket);

// What a visitor's first bytes tell so far: the start of the visit line, something else, or too little.
enum class Opening { greeting, other, undecided };
Opening openingOf(QByteArrayView first);
// How many first bytes decide the opening.
qsizetype openingLength();

// How long the host waits for a visitor's first line: its first bytes, and, once they began the visit line,
// the rest of it (the viewer writes its line at once, and the prefix alone is public).
struct LineLimits {
    std::chrono::milliseconds first;
    std::chrono::milliseconds rest;
};

// The host's reader of a visitor's first line. begun runs once the first bytes are seen to begin the visit
// line, before any of them is read. Fails with TimeoutError "nothing came within <n>s" or "the rest of its
// visit line did not come within <n>s", or with RfbClosed.
QCoro::Task<QString> readVisitLine(std::shared_ptr<RfbInbox> inbox, LineLimits limits,
                                   std::function<void()> begun = {});
// The ticket a first line presents: the rest after "VESK-VISIT " (with its blank), trimmed; none for any
// other line.
std::optional<QString> ticketIn(const QString& line);

// The host's answers. A refusal goes out on one line of at most 300 characters of reason and "...", and
// the connection is closed after it.
void accept(Dideroved& connected);
void refuse(Dideroved& connected, QString reason);

// Refusals a host gives only after it has taken the ticket for its session: no other machine says them.
inline const QString kHasItsViewer = QStringLiteral("this session already has its viewer");
QString cannotGrabScreen(const QString& detail);
bool isSessionsOwnRefusal(const QString& reason);

// The viewer's reading of the host's answer: accepted, refused with the reason (trimmed, made safe to
// show), or another line (trimmed, made safe to show).
struct Answer {
    enum class Kind { accepted, refused, other } kind;
    QString text;
};
Answer answerIn(const QString& line);

} // namespace vesk::visit
