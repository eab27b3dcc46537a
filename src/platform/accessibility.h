#pragma once
// The Accessibility interface as far as finding the text caret needs it:
// the system-wide element, its focused element, that element's selected text
// range and the screen bounds of a character range.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/geometry.h"

namespace platform {

struct CharRange {
  int64_t location = 0;
  int64_t length = 0;
  bool operator==(const CharRange&) const = default;
};

// One element of another application's user interface. Each query may block
// for up to the messaging time-out set on the element it was made from.
class AxElement {
 public:
  AxElement() = default;
  AxElement(const AxElement&) = delete;
  AxElement& operator=(const AxElement&) = delete;
  virtual ~AxElement() = default;

  virtual void set_messaging_timeout(double seconds) = 0;
  // "AXFocusedUIElement"; null on an error or when there is none.
  virtual std::unique_ptr<AxElement> focused_element() = 0;
  // "AXSelectedTextRange" read as a character range; none on an error.
  virtual std::optional<CharRange> selected_text_range() = 0;
  // "AXBoundsForRange" of `range`, read as a rectangle; none on an error.
  virtual std::optional<Rect> bounds_for_range(CharRange range) = 0;
};

// Safe from any thread; queries run on the caller's thread.
class Accessibility {
 public:
  Accessibility() = default;
  Accessibility(const Accessibility&) = delete;
  Accessibility& operator=(const Accessibility&) = delete;
  virtual ~Accessibility() = default;

  // The system-wide element; null when it cannot be made.
  virtual std::unique_ptr<AxElement> system_wide() = 0;
};

}  // namespace platform
