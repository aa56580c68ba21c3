/*
 * Checks the scoped GDI owners by keeping a copy of the raw handle and asking the system about it
 * once the owner has left its scope, released it or been given another.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "framework/gdi_win32.h"

namespace {

// A deleted handle reads as type 0. The system may give its value out again, so each check comes
// before another object is made.
bool alive(HGDIOBJ handle) { return GetObjectType(handle) != 0; }

TEST(GdiOwners, FreeTheirHandleOnEveryWayOutOfTheScope) {
  HRGN left = nullptr, thrown = nullptr;
  {
    gdi::Region region(CreateRectRgn(0, 0, 4, 4));
    left = region.get();
    ASSERT_TRUE(alive(left));
  }
  EXPECT_FALSE(alive(left));
  try {
    gdi::Region region(CreateRectRgn(0, 0, 4, 4));
    thrown = region.get();
    throw std::runtime_error("a picture that does not read");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(alive(thrown)) << "freed when an exception leaves the scope";
}

TEST(GdiOwners, AReleasedHandleStaysAndAReplacedOneGoes) {
  HRGN handedOver = nullptr;
  {
    gdi::Region region(CreateRectRgn(0, 0, 4, 4));
    handedOver = region.release();
    EXPECT_FALSE(region);
  }
  EXPECT_TRUE(alive(handedOver));
  // Owned again, so that the move below has a handle to free.
  gdi::Region owner(handedOver);
  gdi::Region other(CreateRectRgn(0, 0, 2, 2));
  HRGN second = other.get();
  owner = std::move(other);
  EXPECT_FALSE(alive(handedOver)) << "the handle it held before the move";
  EXPECT_EQ(owner.get(), second);
  EXPECT_FALSE(other);
}

TEST(GdiOwners, ASelectionPutsThePreviousObjectBackSoBothCanBeFreed) {
  gdi::MemoryDc dc;
  ASSERT_TRUE(dc);
  const HGDIOBJ before = GetCurrentObject(dc.get(), OBJ_BRUSH);
  // Destroyed before dc, so the inner scope must have put the earlier brush back by then.
  gdi::Brush brush(CreateSolidBrush(RGB(1, 2, 3)));
  {
    gdi::Selection selected(dc.get(), brush.get());
    EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BRUSH), brush.get());
  }
  EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BRUSH), before);
}

}  // namespace
