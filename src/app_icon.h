#pragma once
// The application icon's two variants, dark and light, chosen from the
// appearance settings (the appearance mode, the system's style, the moon's
// phase, or fixed) at start-up, on every appearance change and every 20 s.

#include <atomic>
#include <cstdint>
#include <optional>

#include "app_handle.h"
#include "settings.h"

namespace app_icon {

enum class Variant : uint8_t { None = 0, Dark = 1, Light = 2 };

// The phase of the moon at `unix_ms`: 0 at new moon, 0.5 at full moon, in [0, 1).
double moon_fraction(int64_t unix_ms);

// The variant for `appearance`, given the system's style and the moon's phase.
Variant choose(const settings::Appearance& appearance, bool system_dark, double moon);

// Whether the desktop's colour scheme is dark (GSettings
// org.gnome.desktop.interface color-scheme "prefer-dark", else a GTK theme
// name ending in "-dark"). Read afresh on every call.
bool system_is_dark();

// Applies the first choice at once and starts the "app-icon" thread, which
// re-evaluates every 20 s. Stops the program if the thread cannot start.
void start(const orchestrator::AppHandle& handle, const settings::Appearance& appearance);

// Remembers `appearance` for the thread and applies its variant.
void refresh(const orchestrator::AppHandle& handle, const settings::Appearance& appearance);

// Sets the picture when `variant` differs from the one applied last; the very
// first choice, if dark, keeps the program's own (dark) icon.
void apply(const orchestrator::AppHandle& handle, Variant variant);

// Sets the picture; main thread only.
void set_dock_icon(const orchestrator::AppHandle& handle, bool light);

// The variant applied last in this process (None before the first).
Variant applied();

}  // namespace app_icon
