/*
 * Carries a window program from OLE and thread set-up through the message loop to the freeing of
 * its forms. Initialize registers a terminate handler, which DestroyForms removes before any form
 * goes.
 */
#include "window/Application_win32.h"

#include <ole2.h>

#include "framework/application.h"
#include "framework/ui_dispatch.h"

TApplication Application;

void TApplication::Initialize() {
  oleReady_ = SUCCEEDED(OleInitialize(nullptr));
  ui::initMainThread();
  app::setTerminateHandler([this] { Terminate(); });
}

void TApplication::Run() {
  if (mainForm_) mainForm_->Show();
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void TApplication::Minimize() {
  if (mainForm_ && mainForm_->Handle()) ShowWindow(mainForm_->Handle(), SW_MINIMIZE);
}

void TApplication::Terminate() {
  if (mainForm_) mainForm_->Close();
}

void TApplication::DestroyForms() {
  app::setTerminateHandler(nullptr);
  while (!forms_.empty()) {
    if (forms_.back().get() == mainForm_) mainForm_ = nullptr;
    forms_.pop_back();
  }
  if (oleReady_) {
    OleUninitialize();
    oleReady_ = false;
  }
}
