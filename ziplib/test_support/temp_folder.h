// The ZIP library's tests take their temporary folders from the shared
// test fixture.
#pragma once

#include "tests/temp_folder.h"

namespace ziplib::testing {

using tools_testing::make_temp_folder;

}  // namespace ziplib::testing
