// What the engine runs, supplied by the program that links the engine: vesk_client.exe supplies the
// application's application object and entry point, the engine's tests their own.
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

} // namespace vesk::engine
