#pragma once

#include <QProxyStyle>

namespace ruz {

// The platform's style, except that a standard icon asked for without style
// options is read only when it is first drawn or measured. The first icon
// file read makes the toolkit load all its image format plugins, and the
// main window's menu bar asks at start for the icon of a button it shows
// only when its menus do not fit.
class TProgramStyle final : public QProxyStyle {
 public:
  // The style of that name (the one the user chose) does the rest.
  explicit TProgramStyle(const QString& styleName) : QProxyStyle(styleName) {}
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                     const QWidget* widget) const override;
};

}  // namespace ruz
