// The root view the engine's tests run in place of the application: one colour, and counts of what it
// received.
#pragma once

#include <QColor>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace runner_test {

inline const QColor kRootColour(0x12, 0x9e, 0x57);

class TestRoot : public QWidget {
public:
    TestRoot() { ++alive; }
    ~TestRoot() override { --alive; }

    int paints = 0;
    int fontChanges = 0;
    int shows = 0;
    static inline int alive = 0;
    // Root views ended through the program's end, the loop turning inside and the application there.
    static inline int endedTurningTheLoop = 0;
    static inline TestRoot* last = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), kRootColour);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange) ++fontChanges;
        QWidget::changeEvent(event);
    }
    void showEvent(QShowEvent*) override { ++shows; }
};

} // namespace runner_test
