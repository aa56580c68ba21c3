#pragma once
// Picture button. (Engine-facing face; pictures, states and animation come with the skinned controls.)
#include "framework/control.h"

class TImgBtn : public TControl {};
