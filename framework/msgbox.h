#pragma once
// Owner-less message boxes, shown from the calling thread.
//
// Every box is recorded (process-wide, under a lock) and passed to the listener if one is set, so
// tests can assert text, caption and icon.
//
// Headless (posix): nothing is shown; the call returns at once (the default button).
// Windows: MessageBoxW(nullptr, ...) with MB_OK and the icon's MB_ICON* flag, texts converted from
// UTF-8, shown from the calling thread. When the environment variable ORV_HEADLESS_MSGBOX=1 is set
// (the tests under Wine set it) no box is shown: the box is only recorded and printed to stderr as
// "MSGBOX caption|text".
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
// showMessage with an owner window (a native window handle; nullptr: none): the box is modal to
// it and stays in front of it. Recorded like every box.
void showMessageOver(void* owner, const MessageRecord& box);

namespace msgbox {
// Recorded boxes (every backend) and a listener called for each (outside the lock).
std::vector<MessageRecord> recorded();
void clearRecorded();
void setListener(std::function<void(const MessageRecord&)> listener);
}  // namespace msgbox
