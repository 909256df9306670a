/*
 * Files problem reports. report() gathers the credentials (the secrets source plus the server
 * client's token) and withholds them from the message, the error text and the stack. It then
 * builds a key from the level, message, error type and last line, and drops a report whose key was
 * sent within kWindow. The rest goes to _send in a task of its own. _send merges the facts with
 * the report's extras, lifts four of them to the top of the body, posts it and, for an enrolled
 * machine, uploads the withheld log tail. Any failure becomes a line in the client log through
 * logLine.
 */
#include "system/diagnostics.h"

#include "api/server_api.h"
#include "async/spawn.h"
#include "system/app_log.h"

#include "json/fields.h"
#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace vesk {
namespace {

using Json = Diagnostics::Json;

// Set by setCurrent; withdraw clears it only while it still points at the reporter being
// withdrawn.
Diagnostics* s_current = nullptr;

const QString kWithheld = QStringLiteral("[withheld]");

// Without an open log the line is dropped.
void logLine(const QString& level, const QString& text) {
    if (AppLog* log = AppLog::current()) log->line(level, text);
}

// The default LogTailSource; it reads the tail at once, with no wait.
QCoro::Task<std::optional<QString>> processLogTail() {
    AppLog* log = AppLog::current();
    co_return log ? log->tail() : std::nullopt;
}

// Each secret is replaced in turn, so the order of the list matters; report sorts it longest
// first.
QString withhold(QString text, const QStringList& secrets) {
    for (const QString& secret : secrets)
        text.replace(secret, kWithheld);
    return text;
}

// Recurses through arrays and objects and rewrites only string values; object keys, numbers and
// booleans stay as they are.
void withholdIn(Json& value, const QStringList& secrets) {
    if (value.is_string()) {
        value = withhold(QString::fromStdString(value.get<std::string>()), secrets).toStdString();
    } else if (value.is_structured()) {
        for (auto& item : value)
            withholdIn(item, secrets);
    }
}

// The four parts, each with its length in front, so that no two different reports share a key.
QString reportKey(const QString& level, const QString& message, const std::optional<QString>& type,
                  const QString& text) {
    // Without a newline, lastIndexOf gives -1 and mid(0) takes the whole text; "a\nb" gives "b".
    const QString lastLine = text.mid(text.lastIndexOf(QLatin1Char('\n')) + 1);
    QString key;
    // Example: level "error" and message "x" begin the key with "5:error1:x"; the closing "+" or
    // "-" tells an empty type name from no type.
    for (const QString& part : {level, message, type.value_or(QString()), lastLine})
        key += QString::number(part.size()) + QLatin1Char(':') + part;
    return key + (type ? QStringLiteral("+") : QStringLiteral("-"));
}

} // namespace

struct Diagnostics::Filed {
    std::shared_ptr<ServerApi> api;
    QStringList secrets;
    QString message;
    QString text; // the message with the error's text, clipped
    std::optional<QString> errorType;
    std::optional<QString> stack;
    Options options;
};

Diagnostics::Diagnostics(ApiSource apiSource, FactsSource factsSource, const Clock& clock)
    : _apiSource(std::move(apiSource)), _factsSource(std::move(factsSource)), _clock(&clock),
      _logTail(processLogTail) {}

Diagnostics::~Diagnostics() {
    withdraw();
}

Diagnostics* Diagnostics::current() {
    return s_current;
}

void Diagnostics::setCurrent(Diagnostics* reporter) {
    s_current = reporter;
}

void Diagnostics::withdraw() {
    if (s_current == this) s_current = nullptr;
}

QString Diagnostics::clip(const QString& text, int max) {
    qsizetype end = 0;
    // Counts code points: a surrogate pair counts as one and is never split. With max 600, a
    // 700-character text keeps 600 and gets " […]"; a text that fits comes back unchanged.
    for (int count = 0; end < text.size() && count < max; ++count) {
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    if (end >= text.size()) return text;
    return text.left(end) + QStringLiteral(" [\u2026]");
}

QString Diagnostics::typeName(std::exception_ptr error) {
    if (!error) return {};
    const std::type_info* type = nullptr;
    try {
        // Rethrowing is the only way to reach the stored object: a std::exception yields its
        // dynamic type through typeid, anything else the ABI's current exception type.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        type = &typeid(e);
    } catch (...) {
        type = abi::__cxa_current_exception_type();
    }
    if (!type) return QStringLiteral("unknown");
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free; when demangling fails, the mangled
    // name is used as it is.
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    // "vesk::api::ApiException" becomes "ApiException"; names from other namespaces keep their
    // qualification.
    if (name.startsWith(QLatin1String("vesk::"))) name = name.mid(name.lastIndexOf(QLatin1String("::")) + 2);
    return name;
}

void Diagnostics::report(const QString& message, std::exception_ptr error, std::optional<QString> stack,
                         Options options) {
    // The whole filing is wrapped so that no exception leaves report().
    try {
        Filed filed;
        filed.api = _apiSource ? _apiSource() : nullptr;
        if (_secrets) filed.secrets = _secrets();
        if (filed.api) filed.secrets.append(filed.api->token());
        // An empty entry names nothing to withhold and is taken out before matching.
        filed.secrets.removeAll(QString());
        // The longest first, so that a credential inside another one leaves no part of the longer behind.
        std::sort(filed.secrets.begin(), filed.secrets.end(),
                  [](const QString& a, const QString& b) { return a.size() > b.size(); });

        filed.message = withhold(message, filed.secrets);
        // The key and the upload's description use the withheld message alone; the sent text adds
        // the error's text and is clipped to kTextLimit after withholding.
        QString text = message;
        if (error) text += QStringLiteral(": ") + errorText(error);
        filed.text = clip(withhold(text, filed.secrets));
        if (error) filed.errorType = typeName(error);

        const QString key = reportKey(options.level, filed.message, filed.errorType, filed.text);
        const Clock::Instant now = _clock->now();
        // The time is recorded before sending, so a report that then fails to reach the server
        // still holds back its repeats for 180 s.
        if (const auto it = _lastSent.find(key); it != _lastSent.end() && now - it->second < kWindow) return;
        _lastSent[key] = now;
        // Pruning starts only above 50 keys and removes only those older than 30 minutes, so the
        // map can stay above 50 while all are recent.
        if (_lastSent.size() > std::size_t(kPruneAbove))
            std::erase_if(_lastSent, [now](const auto& entry) { return now - entry.second > kPruneAge; });

        // The stack is withheld and clipped to kStackLimit only after the repeat check, so a
        // dropped report skips that work.
        if (stack) filed.stack = clip(withhold(*stack, filed.secrets), kStackLimit);
        filed.options = std::move(options);
        // Filed moves into the task, which thereby holds the server client for as long as it runs.
        spawn(_send(std::move(filed)));
    } catch (...) {
        // A reporter that fails must not feed the handlers that report through it.
        logLine(QStringLiteral("error"), QStringLiteral("the problem report could not be filed: ") +
                                             errorText(std::current_exception()));
    }
}

// Reads the reporter's sources before its first wait and nothing of the reporter after it.
QCoro::Task<> Diagnostics::_send(Filed filed) {
    // With no server client there is nowhere to send, so the text goes to the client log instead.
    if (!filed.api) {
        logLine(QStringLiteral("warning"), QStringLiteral("not reported (no server yet): ") + filed.text);
        co_return;
    }
    // Read outside the try so the failure line below can name the target.
    const QString target = filed.api->target().toString();
    try {
        Json merged = _factsSource ? _factsSource() : Json::object();
        // A facts source that returns something other than an object is replaced, so that keys can
        // be set on it.
        if (!merged.is_object()) merged = Json::object();
        for (const auto& [key, value] : filed.options.extra.items())
            merged[key] = value;
        withholdIn(merged, filed.secrets);
        // Read after the merge, so an extra named "enrolled" decides whether the log is sent.
        const bool enrolled = fields::isTrue(merged, "enrolled");

        Json body = Json::object();
        // These facts move to the top of the body when present and not null; all the others stay
        // under "context".
        for (const char* head : {"install_uuid", "client_version", "os_family", "os_version"}) {
            const auto it = merged.find(head);
            if (it == merged.end() || it->is_null()) continue;
            body[head] = *it;
            merged.erase(head);
        }
        body["level"] = filed.options.level.toStdString();
        body["message"] = filed.text.toStdString();
        if (filed.errorType) body["exception_type"] = filed.errorType->toStdString();
        if (filed.stack) body["stack"] = filed.stack->toStdString();
        if (filed.options.sessionId) body["session_id"] = filed.options.sessionId->toStdString();
        body["context"] = std::move(merged);

        // Copied before the first wait, since nothing of the reporter may be read after it.
        const LogTailSource logTail = _logTail;
        co_await filed.api->reportProblem(std::move(body));
        logLine(QStringLiteral("info"),
                QStringLiteral("reported to ") + target + QStringLiteral(": ") + filed.text);

        // Only an enrolled machine sends its log, and a tail that is blank after trimming is not
        // sent.
        if (!enrolled || !logTail) co_return;
        const std::optional<QString> tail = co_await logTail();
        if (!tail || tail->trimmed().isEmpty()) co_return;
        co_await filed.api->uploadLog(withhold(*tail, filed.secrets),
                                      QStringLiteral("client.log after: ") + filed.message,
                                      filed.options.sessionId.value_or(QString()));
    } catch (...) {
        // The error text is withheld as well, so this log line carries no credential either.
        logLine(QStringLiteral("error"), QStringLiteral("the problem report did not reach ") + target +
                                             QStringLiteral(": ") +
                                             withhold(errorText(std::current_exception()), filed.secrets));
    }
}

} // namespace vesk
