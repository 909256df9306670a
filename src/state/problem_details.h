// How the state's parts hand a problem to the reporter.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>

namespace vesk {

// The named arguments of reportProblem.
struct ProblemDetails {
    std::exception_ptr error;
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
    QString level = QStringLiteral("error");
    QString sessionId;
};

// Hands a problem to the reporter, without a stack trace.
using ReportProblem = std::function<void(const QString& message, ProblemDetails details)>;

} // namespace vesk
