// The main of the benchmarks that need the Qt application: on the offscreen platform unless the caller
// names one, so that they run without a display.
#pragma once

#include "support/async_test.h"

#include <QByteArray>
#include <benchmark/benchmark.h>

namespace vesk::bench {

inline int runWithApp(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    test::ensureApp();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace vesk::bench
