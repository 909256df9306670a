// The application's entry point, which every runner calls once it has made the application object:
//
//     vesk::VeskApplication app(argc, argv);      // catches what escapes a view's handlers
//     auto root = vesk::veskMain(app, arguments);  // the handlers, then the root view
//     if (!root) return 1;
//     ... put root in the window, show it once it has painted ...
//     const int code = app.exec();
//     vesk::endRoot(std::move(root));
//     return code;
//
// The Linux program does this in its main(); the Windows runner's engine builds the root view when the
// runner asks it for its view, and ends it through endRoot when that view goes with the window.
#pragma once

#include "ui/error_handlers.h"
#include "ui/vesk_app.h"

#include <QStringList>
#include <memory>

namespace vesk {

// Installs the catch-all handler for uncaught errors (asynchronous work included) and builds the root view
// on the program's binding of the core; the drawing-error handler is the application object's. The
// arguments are ignored. Null when the root view could not be built; the catch-all handler has the error.
std::unique_ptr<VeskApp> veskMain(VeskApplication& app, const QStringList& arguments = {},
                                  BridgeBinder bindBridge = programBridge(), ControllerSetup setup = {});

// Ends the root view once its window has closed, the one way every program ends it: shuts it down, lets
// the loop turn until start-up has ended (10 s at most, should a step of it not end), then destroys it.
// The application object must still exist.
void endRoot(std::unique_ptr<VeskApp> root);

} // namespace vesk
