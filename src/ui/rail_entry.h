// One destination of the navigation rail: its icon in a pill that is filled while it is selected, and its
// label under it. Painted from the theme's current scheme.
#pragma once

#include "ui/icons.h"

#include <QAbstractButton>

namespace vesk {

class RailEntry : public QAbstractButton {
    Q_OBJECT
public:
    RailEntry(const QString& label, Icon icon, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon _icon;
};

} // namespace vesk
