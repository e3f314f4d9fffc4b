// Playing a person at the desktop program's widgets: wait for a modal
// window to come up, find widgets by the name of their control, click.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <stdexcept>
#include <string>

namespace tollgate::desktop::testing {

// Runs `script` on the next modal window named `name` once it is up (a form
// view by its form's name, or "msgBox"); the caller then does what opens
// it. Gives up after about five seconds.
inline void whenModal(const QString& name, std::function<void(QWidget&)> script, int attempts = 500) {
  QTimer::singleShot(10, [=] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->objectName() == name) {
      // Focus follows the active window: the person works in this one.
      QApplication::setActiveWindow(modal);
      script(*modal);
      // A failed check leaves the window open: close it, or the test would hang.
      if (QTest::currentTestFailed() && QApplication::activeModalWidget() == modal)
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      return;
    }
    if (attempts > 0)
      whenModal(name, script, attempts - 1);
    else
      qWarning("no modal window %s came up", qPrintable(name));
  });
}

template <class W>
W& child(QWidget& parent, const char* name) {
  W* found = parent.findChild<W*>(name);
  if (!found) throw std::runtime_error(std::string("no widget ") + name + " in " + parent.objectName().toStdString());
  return *found;
}

inline void click(QWidget& parent, const char* name) {
  QTest::mouseClick(&child<QAbstractButton>(parent, name), Qt::LeftButton);
}

}  // namespace tollgate::desktop::testing
