// The problem reporter: sends a failure text with the machine's facts to the broker and, for an enrolled
// machine, the tail of the client log. The same report goes out at most once in 180 s, and nothing it
// does escapes: what it cannot send is written to the client log instead.
//
// Runs on the application's event loop. Each report is sent by a task of its own, started without
// waiting; that task takes what it needs from the reporter before its first wait and holds the server
// client it reports to, so the reporter and the controller may go away while reports are in flight.
//
// No report or log tail it sends, and no log line it writes, carries a credential: the bearer token of
// the server client it reports through, and the texts its secrets source names, are replaced by
// "[withheld]" wherever they appear.
#pragma once

#include "async/clock.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk {

class ServerApi;

// The named arguments of Diagnostics::report().
struct ReportOptions {
    nlohmann::ordered_json extra = nlohmann::ordered_json::object(); // one replaces a fact of the same name
    QString level = QStringLiteral("error");
    std::optional<QString> sessionId;
};

class Diagnostics {
public:
    using Json = nlohmann::ordered_json;
    // The server client to report to; null before the first target selection.
    using ApiSource = std::function<std::shared_ptr<ServerApi>()>;
    // The facts every report carries (the controller's diagnosticFacts).
    using FactsSource = std::function<Json()>;
    // The tail of the client log; none when no log is open.
    using LogTailSource = std::function<QCoro::Task<std::optional<QString>>()>;
    // Credentials that must never leave in a report (the secret, the enrolment key, tokens).
    using SecretsSource = std::function<QStringList()>;

    using Options = ReportOptions;

    static constexpr std::chrono::seconds kWindow{180};
    static constexpr std::chrono::minutes kPruneAge{30};
    static constexpr int kPruneAbove = 50;
    static constexpr int kTextLimit = 600;
    static constexpr int kStackLimit = 8000;

    // clock's monotonic time measures the repeat window. The log tail is the process-wide log's.
    Diagnostics(ApiSource apiSource, FactsSource factsSource, const Clock& clock = systemClock());
    // Withdraws itself when it is still the process-wide reporter.
    ~Diagnostics();
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    // The process-wide reporter: set by the controller that owns it, null when none.
    static Diagnostics* current();
    static void setCurrent(Diagnostics* reporter);
    // Clears current() when it still holds this reporter; another controller's reporter stays.
    void withdraw();

    void setLogTail(LogTailSource source) { _logTail = std::move(source); }
    void setSecretsSource(SecretsSource source) { _secrets = std::move(source); }

    // Files a report; returns at once. error is any failure (its what() is the text form), stack a
    // stack trace.
    void report(const QString& message, std::exception_ptr error = nullptr,
                std::optional<QString> stack = std::nullopt, Options options = {});

    // When each report key was last sent.
    const std::map<QString, Clock::Instant>& lastSent() const { return _lastSent; }

    // A text longer than max characters becomes its first max characters and " […]".
    static QString clip(const QString& text, int max = kTextLimit);
    // The name of the failure's type, e.g. "ApiException"; our own types without their namespace.
    static QString typeName(std::exception_ptr error);

private:
    struct Filed;
    QCoro::Task<> _send(Filed filed);

    ApiSource _apiSource;
    FactsSource _factsSource;
    const Clock* _clock;
    LogTailSource _logTail;
    SecretsSource _secrets;
    std::map<QString, Clock::Instant> _lastSent;
};

} // namespace vesk
