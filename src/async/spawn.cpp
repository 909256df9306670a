#include "async/spawn.h"

#include <cstdio>
#include <utility>

namespace vesk {

namespace {

UncaughtHandler& handler() {
    static UncaughtHandler current;
    return current;
}

void writeToStderr(std::exception_ptr error) {
    std::fprintf(stderr, "uncaught error: %s\n", errorText(error).toUtf8().constData());
}

} // namespace

void setUncaughtHandler(UncaughtHandler next) {
    handler() = std::move(next);
}

void reportUncaught(std::exception_ptr error) {
    auto current = handler(); // a copy: the handler may replace itself
    if (!current) {
        writeToStderr(error);
        return;
    }
    try {
        current(error);
    } catch (...) {
        writeToStderr(error);
        std::fprintf(stderr, "the handler for uncaught errors failed too: %s\n",
                     errorText(std::current_exception()).toUtf8().constData());
    }
}

QString errorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace vesk
