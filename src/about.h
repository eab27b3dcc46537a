#pragma once
// The About panel's texts, shown by both About items.

#include "platform/shell.h"

namespace about {

platform::AboutMetadata metadata();

}  // namespace about
