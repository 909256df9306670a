// One state of the window for a picture: a home of its own for the core's documents, the development
// broker in process as the server, and the root view on the real core, 1280 × 720 on Qt's offscreen
// platform. Runs on the tool's event loop.
#pragma once

#include "native/vesk_bridge.h"
#include "ui/theme.h"
#include "ui/vesk_app.h"

#include <QString>
#include <QTemporaryDir>
#include <dev_broker.h>
#include <functional>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>

namespace vesk::shots {

// The core's library: VESK_CORE_LIB when set, else the one this tool was built with.
QString corePath();

// The colour scheme of every stage's window from now on, whatever the system prefers; light at first.
void useScheme(theme::Mode mode);

class Stage {
public:
    // settings: what the first settings.json holds beside the server, which is the broker as the
    // "development" target.
    explicit Stage(const nlohmann::ordered_json& settings = nlohmann::ordered_json::object());
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    dev::DevBroker& broker() { return _broker; }

    // Shows the root view on the core at path, which starts the controller, and waits until start-up
    // has ended and the session list's first fetches are answered.
    VeskApp& start(const QString& core = corePath());
    VeskApp& app() { return *_app; }

    // Runs the event loop until done holds; false after the deadline.
    static bool waitFor(const std::function<bool()>& done, int deadlineMs = 20000);
    // Lets queued work run for a moment: answers, deferred deletions, the refreshes they cause.
    static void settle(int ms = 150);
    // Saves the window as it shows now.
    bool save(const QString& file);

private:
    QTemporaryDir _home;
    dev::DevBroker _broker;
    std::list<std::unique_ptr<VeskBridge>> _bridges;
    std::unique_ptr<VeskApp> _app;
};

} // namespace vesk::shots
