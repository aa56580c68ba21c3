#pragma once
// Owner-less message boxes, shown from the calling thread.
//
// Windows: MessageBoxW. Headless: every box is recorded (and may be printed by a listener) and
// answered with its default button, so tests can assert text, caption and icon.
#include <functional>
#include <string>
#include <vector>

enum class MbIcon { None, Error, Warning, Information };

struct MessageRecord {
  std::string text;  // UTF-8
  std::string caption;
  MbIcon icon = MbIcon::None;
};

// Shows an OK box. Texts are UTF-8.
void showMessage(const std::string& text, const std::string& caption, MbIcon icon = MbIcon::None);

namespace msgbox {
// Headless backend only (no-ops on Windows): recorded boxes and a listener called for each.
std::vector<MessageRecord> recorded();
void clearRecorded();
void setListener(std::function<void(const MessageRecord&)> listener);
}  // namespace msgbox
