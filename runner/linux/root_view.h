// What the program hosts: the application object and the app's root view, made by the app's entry point.
#pragma once

#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <memory>

namespace vesk {

std::unique_ptr<QApplication> makeApplication(int& argc, char** argv);
// The root view for the window; null when it could not be made. The arguments are the app's to ignore.
std::unique_ptr<QWidget> makeRootView(QApplication& app, const QStringList& arguments);

} // namespace vesk
