// What the page tests share: a real controller on the real core, with the core's documents in a
// temporary home, the development broker in process as its server, a clock the test sets, timers that
// never tick and a canned machine inventory.
#pragma once

#include "native/vesk_bridge.h"
#include "state/client_controller.h"
#include "support/async_test.h"
#include "support/manual_clock.h"

#include <QTemporaryDir>
#include <dev_broker.h>
#include <functional>
#include <gtest/gtest.h>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>

class QWidget;

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace vesk::test {

using Json = nlohmann::ordered_json;

class PageTest : public ::testing::Test {
protected:
    PageTest();
    ~PageTest() override;

    // Settings stored through the core before a controller starts; the server is the broker, named as the
    // "development" target on its port, unless changes say otherwise.
    void writeSettings(const Json& changes = Json::object());
    // A controller on the real core, not started; a binder of the test's own stands for a core that
    // cannot be bound.
    std::unique_ptr<ClientController> makeController(BridgeBinder binder = {});
    // A controller started to its end, with the session list's first fetches answered.
    std::unique_ptr<ClientController> started();
    // The core as the test sees it, to arrange and read the stored documents.
    VeskBridge& core() { return *_core; }

    QTemporaryDir home;
    ManualClock clock;
    dev::DevBroker broker;

private:
    std::unique_ptr<VeskBridge> _core;
    std::list<std::unique_ptr<VeskBridge>> _bridges;
};

// Keeps `page` refreshed at every change the controller announces, as the shell does.
template <typename Page> void followController(ClientController& controller, Page& page) {
    QObject::connect(&controller, &ClientController::changed, &page, &Page::refresh);
}

// Saves a picture of the widget, at its own size, under VESK_SCREENSHOT_DIR when that is set.
void saveScreenshot(QWidget& widget, const QString& name);

} // namespace vesk::test
