#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/UserPrompts.h"

namespace ruz {

// The prompts as Qt message and input boxes, parented to a window.
class TQtUserPrompts final : public IUserPrompts {
 public:
  explicit TQtUserPrompts(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

  bool Confirm(const std::string& text) override;
  bool InputQuery(const std::string& caption, const std::string& prompt,
                  std::string& value) override;
  void ShowError(const std::string& text) override;
  void ShowMessage(const std::string& text) override;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace ruz
