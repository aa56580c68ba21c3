#pragma once
// The application object: creates the forms (the first one is the main form, which carries the
// taskbar button; later ones are owned by it), runs the message loop until the main form closes,
// minimises, terminates, and frees the forms from the last to the first.
#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

#include "window/Form_win32.h"

class TApplication {
 public:
  // COM for the shell objects and the web pane, the user-interface thread of the framework, and
  // the terminate request of the framework (from any thread) closing the main form.
  void Initialize();
  // The main form carries the taskbar button itself.
  bool MainFormOnTaskBar = false;

  // Constructs a form from args into reference (set before the form's creation step runs), then
  // creates it.
  template <class T, class... Args>
  void CreateForm(T*& reference, Args&&... args) {
    auto form = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = form.get();
    reference = raw;
    forms_.push_back(std::move(form));
    raw->Create(mainForm_ ? mainForm_->Handle() : nullptr, !mainForm_ && MainFormOnTaskBar);
    if (!mainForm_) mainForm_ = raw;
  }

  // The message loop, until the main form has closed.
  void Run();
  void Minimize();
  // Closes the main form, which ends the message loop.
  void Terminate();
  // Frees the forms, the last created first.
  void DestroyForms();

  TForm* MainForm() const { return mainForm_; }
  // The window that owns the application's boxes and shell requests: the main form's.
  HWND Handle() const { return mainForm_ ? mainForm_->Handle() : nullptr; }

 private:
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  bool oleReady_ = false;
};

extern TApplication Application;
