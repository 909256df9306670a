// What the engine runs, supplied by the program that links the engine: vesk_client.exe supplies the
// application's application object, entry point and end, the engine's tests their own.
#pragma once

#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>

namespace vesk::engine {

// The application object, made from the program's arguments (argc and argv outlive it).
std::unique_ptr<QApplication> makeApplicationObject(int& argc, char** argv);

// Runs the entry point named (empty for the default one) with its arguments and answers the root view
// it builds; null when there is none.
std::unique_ptr<QWidget> runEntryPoint(QApplication& app, const std::string& entryPoint,
                                       const QStringList& arguments);

// Ends the root view that runEntryPoint built, once the engine's view goes (or, when no view was made,
// the engine): the application object still exists, and the event loop may turn inside.
void endEntryPoint(std::unique_ptr<QWidget> root);

} // namespace vesk::engine
