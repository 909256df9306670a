#include "sessions.h"

#include <QRandomGenerator>

namespace vesk::dev {

namespace {

// A long local run keeps the newest of these; the oldest ended sessions go first.
constexpr size_t kMaxSessions = 200;
constexpr qsizetype kMaxReports = 1000;

QString hexId() {
    QByteArray raw(8, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toHex());
}

} // namespace

const char* statusText(SessionStatus status) {
    switch (status) {
    case SessionStatus::Pending:
        return "pending";
    case SessionStatus::Accepting:
        return "accepting";
    case SessionStatus::Accepted:
        return "accepted";
    case SessionStatus::Active:
        return "active";
    case SessionStatus::Refused:
        return "refused";
    case SessionStatus::Closed:
        return "closed";
    case SessionStatus::Failed:
        return "failed";
    }
    return "";
}

bool isEnded(SessionStatus status) {
    return status == SessionStatus::Refused || status == SessionStatus::Closed ||
           status == SessionStatus::Failed;
}

QString Session::roleOf(const QString& uuid) const {
    if (uuid.isEmpty()) return {};
    if (uuid == host.uuid) return QStringLiteral("host");
    if (uuid == viewer.uuid) return QStringLiteral("viewer");
    return {};
}

SessionStore::SessionStore() {
    _timer.setSingleShot(true);
    _timer.callOnTimeout([this] { sweep(); });
}

void SessionStore::advance(std::chrono::milliseconds by) {
    if (by.count() > 0) _offset += by;
    sweep();
}

void SessionStore::setExpiries(const SessionExpiries& expiries) {
    _expiries = expiries;
    sweep();
}

Session& SessionStore::create(const QString& hostUuid, const QString& viewerUuid, int displayIndex,
                              Json options) {
    if (_sessions.size() >= kMaxSessions) {
        auto oldestEnded = std::find_if(_sessions.begin(), _sessions.end(),
                                        [](const auto& s) { return isEnded(s->status); });
        _sessions.erase(oldestEnded != _sessions.end() ? oldestEnded : _sessions.begin());
    }
    auto session = std::make_unique<Session>();
    do
        session->id = hexId();
    while (
        std::any_of(_sessions.begin(), _sessions.end(), [&](const auto& s) { return s->id == session->id; }));
    session->host.uuid = hostUuid;
    session->viewer.uuid = viewerUuid;
    session->displayIndex = displayIndex;
    session->options = std::move(options);
    session->setup = defaults;
    session->createdAt = QDateTime::currentDateTimeUtc();
    session->created = now();
    _sessions.push_back(std::move(session));
    Session& made = *_sessions.back();
    touched(made);
    return made;
}

Session* SessionStore::find(const QString& id) {
    sweep();
    for (auto& session : _sessions)
        if (session->id == id) return session.get();
    return nullptr;
}

Session* SessionStore::byTicket(const QString& ticket) {
    sweep();
    if (ticket.isEmpty()) return nullptr;
    for (auto& session : _sessions)
        if (session->ticket == ticket) return session.get();
    return nullptr;
}

std::vector<Session*> SessionStore::all() {
    sweep();
    std::vector<Session*> list;
    for (auto& session : _sessions)
        list.push_back(session.get());
    return list;
}

void SessionStore::setStatus(Session& session, SessionStatus status, const QString& reason) {
    const bool ending = !isEnded(session.status) && isEnded(status);
    session.status = status;
    if (status == SessionStatus::Accepting) session.answered = now();
    if (status == SessionStatus::Active) session.lastActivity = now();
    if (ending && !reason.isEmpty()) session.closeReason = reason;
    touched(session);
    if (ending && onEnd) onEnd(session);
}

void SessionStore::touched(Session& session) {
    rearm();
    if (onChange) onChange(session);
}

void SessionStore::keepReport(QList<SessionReport>& list, SessionReport report) {
    if (list.size() >= kMaxReports) list.removeFirst();
    list.append(std::move(report));
}

std::optional<SessionStore::Clock::time_point> SessionStore::deadline(const Session& s) const {
    switch (s.status) {
    case SessionStatus::Pending:
        return s.created + _expiries.pending;
    case SessionStatus::Accepting:
    case SessionStatus::Accepted:
        return s.answered + _expiries.connect;
    case SessionStatus::Active:
        return s.lastActivity + _expiries.silent;
    default:
        return std::nullopt;
    }
}

void SessionStore::sweep() {
    const auto at = now();
    // Collected first: what onEnd does may not change the list under the loop.
    std::vector<Session*> due;
    for (auto& session : _sessions)
        if (auto when = deadline(*session); when && *when <= at) due.push_back(session.get());
    for (Session* session : due) {
        switch (session->status) {
        case SessionStatus::Pending:
            setStatus(*session, SessionStatus::Failed, QStringLiteral("the request was not answered"));
            break;
        case SessionStatus::Active:
            setStatus(*session, SessionStatus::Closed, QStringLiteral("the session went silent"));
            break;
        default:
            setStatus(*session, SessionStatus::Failed, QStringLiteral("no connection was made"));
            break;
        }
    }
    rearm();
}

void SessionStore::rearm() {
    std::optional<Clock::time_point> next;
    for (const auto& session : _sessions)
        if (auto when = deadline(*session); when && (!next || *when < *next)) next = when;
    if (!next) {
        _timer.stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now());
    // A few milliseconds late is harmless; the sweep at the timeout finds what is due by then.
    _timer.start(std::clamp<std::chrono::milliseconds>(wait + std::chrono::milliseconds(1),
                                                       std::chrono::milliseconds(0), std::chrono::hours(24)));
}

} // namespace vesk::dev
