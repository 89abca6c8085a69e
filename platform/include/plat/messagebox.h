#pragma once
// Stand-in for the system's modal message box. Headless (LUMENO_HEADLESS=1,
// or no DISPLAY/WAYLAND_DISPLAY) a box returns at once as if OK was pressed.
// The GUI installs its own box as the provider; tests install a capture,
// which sees every box (headless or not) and answers it.
#include <functional>
#include <string_view>

namespace plat {

// Box type: a single OK button.
constexpr unsigned kMbOk = 0;
// Result: the OK button.
constexpr int kIdOk = 1;

// True when no operator can answer a box.
bool headless();

// Shows text in a modal box (an empty caption means the default caption) and
// returns the button pressed. Blocks the calling thread while shown.
int messageBox(std::wstring_view text, std::wstring_view caption = {}, unsigned type = kMbOk);

using MessageBoxHandler =
    std::function<int(std::wstring_view text, std::wstring_view caption, unsigned type)>;
// The GUI's box; used only when not headless. Empty handler removes it.
void setMessageBoxProvider(MessageBoxHandler provider);
// Test hook: while installed, every box goes to the capture instead.
void setMessageBoxCapture(MessageBoxHandler capture);

} // namespace plat
