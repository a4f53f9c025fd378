/*
 * Hands out standard icons whose engine asks the base style for the real icon only when it is
 * first painted, sized or queried. TProgramStyle::standardIcon returns such an engine whenever no
 * style option is given. The engine holds the style and widget as guarded pointers and keeps the
 * one icon it reads for every later call.
 */
#include "app/ProgramStyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace ruz {

namespace {

// Stands for the base style's icon and asks for it at its first use.
class TDeferredIconEngine final : public QIconEngine {
 public:
  TDeferredIconEngine(const QStyle* style, QStyle::StandardPixmap icon, const QWidget* widget)
      : style_(style), icon_(icon), widget_(widget) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    return Icon().pixmap(size, scale, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  bool isNull() override { return Icon().isNull(); }
  QString key() const override { return QStringLiteral("ruz-deferred"); }
  // The copy takes the cached icon and the read flag, so a clone made after first use does not ask
  // the style again.
  QIconEngine* clone() const override {
    auto* copy = new TDeferredIconEngine(style_, icon_, widget_);
    copy->real_ = real_;
    copy->read_ = read_;
    return copy;
  }

 private:
  const QIcon& Icon() {
    // The flag is set before asking, so a destroyed style leaves a null icon that is never asked
    // for again.
    if (!read_) {
      read_ = true;
      if (style_) real_ = style_->standardIcon(icon_, nullptr, widget_);
    }
    return real_;
  }

  QPointer<const QStyle> style_;
  QStyle::StandardPixmap icon_;
  QPointer<const QWidget> widget_;
  QIcon real_;
  bool read_ = false;
};

}  // namespace

QIcon TProgramStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                  const QWidget* widget) const {
  // Options live only for this call: such an icon is read at once.
  if (option != nullptr) return QProxyStyle::standardIcon(icon, option, widget);
  // The returned QIcon owns the engine; asking baseStyle() rather than this proxy keeps the later
  // read from coming back here.
  return QIcon(new TDeferredIconEngine(baseStyle(), icon, widget));
}

}  // namespace ruz
