/*
 * Both ends of the visit greeting over an RfbInbox and a Dideroved connection. On the host,
 * readVisitLine peeks at the inbox without consuming it until openingOf can tell whether the
 * visitor opens with the visit prefix. A visit line is then read whole under a second time limit.
 * Any other line is read and handed back under the first limit. The host answers with accept or
 * refuse; the viewer writes visitLine and sorts the reply with answerIn, and isSessionsOwnRefusal
 * picks out the refusals that only the ticket's own host produces.
 */
#include "session/visit_greeting.h"

#include "async/race.h"
#include "rfb/peer_text.h"
#include "session/session_intervals.h"

#include <algorithm>

namespace vesk::visit {

namespace {

const QString kVisit = QStringLiteral("VESK-VISIT ");
const QByteArray kVisitBytes = kVisit.toLatin1();
const QString kOk = QStringLiteral("VESK-VISIT-OK");
const QString kReject = QStringLiteral("VESK-VISIT-REJECT");
const QString kCannotGrab = QStringLiteral("this machine could not grab its screen:");
// Counted in UTF-16 units of the reason; "..." comes on top of it.
constexpr int kMaxRefusal = 300;

QByteArrayView viewOf(RfbView bytes) {
    return QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Waits, reading nothing out of the inbox, until the first bytes tell whether they begin the visit line.
QCoro::Task<bool> opensWithGreeting(std::shared_ptr<RfbInbox> inbox) {
    // Bytes already seen; each peek asks for one more than the last one gave, so a turn only
    // decides once something new has arrived.
    qsizetype seen = 0;
    while (true) {
        const QByteArrayView first = viewOf(co_await inbox->peek(seen + 1));
        const Opening opening = openingOf(first);
        // Nothing has been consumed, so a later readLine still starts at the visitor's first byte.
        if (opening != Opening::undecided) co_return opening == Opening::greeting;
        seen = first.size();
    }
}

// The first line when it does not begin the visit line; none when it does, which is left unread.
QCoro::Task<std::optional<QString>> otherLine(std::shared_ptr<RfbInbox> inbox) {
    // (Awaited apart from the test: g++ 12 mishandles an await inside a condition.)
    const bool greets = co_await opensWithGreeting(inbox);
    if (greets) co_return std::nullopt;
    co_return co_await readLine(std::move(inbox));
}

} // namespace

QString visitLine(const QString& ticket) {
    return kVisit + ticket;
}

Opening openingOf(QByteArrayView first) {
    // Only the bytes present, up to the prefix length, are compared. For example, "VESK" matches
    // the first 4 bytes of "VESK-VISIT " and is undecided, "VESX" differs and is other, and 11
    // matching bytes are a greeting. An empty view compares nothing and stays undecided.
    const qsizetype n = std::min(first.size(), kVisitBytes.size());
    if (first.first(n) != QByteArrayView(kVisitBytes).first(n)) return Opening::other;
    return n == kVisitBytes.size() ? Opening::greeting : Opening::undecided;
}

qsizetype openingLength() {
    return kVisitBytes.size();
}

QCoro::Task<QString> readVisitLine(std::shared_ptr<RfbInbox> inbox, LineLimits limits,
                                   std::function<void()> begun) {
    // The first limit covers the wait for the opening to be decided and, for a line that is not a
    // greeting, the reading of that line too.
    const std::optional<QString> other = co_await withTimeout(
        otherLine(inbox), limits.first, QStringLiteral("nothing came within ") + secondsText(limits.first));
    if (other) co_return *other;
    // Runs before the rest limit starts and before any byte is read.
    if (begun) begun();
    co_return co_await withTimeout(readLine(std::move(inbox)), limits.rest,
                                   QStringLiteral("the rest of its visit line did not come within ") +
                                       secondsText(limits.rest));
}

std::optional<QString> ticketIn(const QString& line) {
    if (!line.startsWith(kVisit)) return std::nullopt;
    // "VESK-VISIT  abc " gives "abc"; a bare "VESK-VISIT" lacks the blank and gives none.
    return line.mid(kVisit.size()).trimmed();
}

void accept(Dideroved& connected) {
    connected.writeLine(kOk);
}

void refuse(Dideroved& connected, QString reason) {
    // writeLine sends one line, so a newline in the reason would split it.
    reason.replace(u'\n', u' ');
    if (reason.size() > kMaxRefusal) {
        qsizetype keep = kMaxRefusal;
        // If a surrogate pair straddles the cut, the high half goes too. A 400-unit reason keeps
        // 300 units, or 299 if unit 300 is a high surrogate, and then gets "...".
        if (reason.at(keep - 1).isHighSurrogate()) --keep; // never half a character
        reason = reason.left(keep) + QStringLiteral("...");
    }
    connected.writeLine(kReject + u' ' + reason);
    connected.close();
}

QString cannotGrabScreen(const QString& detail) {
    return kCannotGrab + u' ' + detail;
}

bool isSessionsOwnRefusal(const QString& reason) {
    // The screen failure carries its detail after the fixed text, so it is matched by prefix; the
    // viewer refusal is matched exactly.
    return reason == kHasItsViewer || reason.startsWith(kCannotGrab);
}

Answer answerIn(const QString& line) {
    if (line == kOk) return {Answer::Kind::accepted, {}};
    if (line.startsWith(kReject)) return {Answer::Kind::refused, restAfter(line, kReject)};
    return {Answer::Kind::other, peerText(line.trimmed())};
}

} // namespace vesk::visit
