#include <string>

#include "framework/application.h"
#include "framework/msgbox.h"
#include "graphics/ModuleResource.h"
#include "window/FontLoader.h"

// Headless labels draw no glyphs: only the resource's presence is checked, with the same ending.
FontLoad LoadFontResource(const std::string& name) {
  std::string bytes;
  if (res::loadModuleResource(name, bytes)) return FontLoad::Registered;
  showMessage("Failure", "FindResource", MbIcon::Error);
  app::terminate();
  app::haltProcess(1);
}
