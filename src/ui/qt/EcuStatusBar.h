#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace ruz {

// The main window's status bar: panels of set widths painted in one colour
// with their text left-aligned on a single line. Click and double click are
// the whole bar's.
class TEcuStatusBar : public QWidget {
 public:
  explicit TEcuStatusBar(QWidget* parent = nullptr);

  // Panel widths in pixels; each panel starts empty.
  void SetPanels(const std::vector<int>& widths);
  int PanelCount() const { return static_cast<int>(panels_.size()); }
  void SetPanelText(int index, const QString& text);
  QString PanelText(int index) const;
  // A panel is as wide as set, or wider when its text needs it.
  QRect PanelRect(int index) const;
  // The panel's text when the bar's right edge cuts it off (its tool tip),
  // else empty.
  QString PanelToolTip(int index) const;
  void SetColour(const QColor& colour);
  QColor Colour() const { return colour_; }

  // A click, or Enter or Space while the bar has the keyboard. The double
  // click has no key.
  std::function<void()> OnClick;
  std::function<void()> OnDblClick;

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int PanelWidth(int index) const;

  // The text's advance in the bar's font, measured once per text and font
  // (the bar is measured for its size and at every repaint).
  int TextWidth(int index) const;

  struct Panel {
    int Width = 0;
    QString Text;
    mutable int TextWidth = -1;  // pixels; -1: not measured yet
  };
  std::vector<Panel> panels_;
  QColor colour_;
};

}  // namespace ruz
