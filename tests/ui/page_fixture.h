// What the page tests share: the controller tests' home for the real core, the development broker, the
// clock, timers and canned inventory (tests/state/controller_fixture.h), and the pictures of the pages.
#pragma once

#include "controller_fixture.h"

class QWidget;

namespace vesk::test {

using PageTest = ControllerTest;

// Keeps `page` refreshed at every change the controller announces, as the shell does.
template <typename Page> void followController(ClientController& controller, Page& page) {
    QObject::connect(&controller, &ClientController::changed, &page, &Page::refresh);
}

// Saves a picture of the widget, at its own size, under VESK_SCREENSHOT_DIR when that is set.
void saveScreenshot(QWidget& widget, const QString& name);

} // namespace vesk::test
