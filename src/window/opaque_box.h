// A text box that paints every pixel of its place itself, so that a change of its text
// repaints the box alone: the frame and the window beneath it keep their pixels and get no
// paint of their own.
#pragma once

#include <QLineEdit>

class QPaintEvent;

namespace gpsclock {

class OpaqueBox final : public QLineEdit {
 public:
  OpaqueBox(const QString& text, QWidget* parent);

 protected:
  // The window's background where the style leaves the box's corners uncovered, then the
  // box as a QLineEdit draws it: the same pixels as when the window painted beneath it.
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace gpsclock
