#pragma once
// Stand-in for the system's modal message box. The GUI installs its own box
// as the provider, which shows it (on every screen, the offscreen one too)
// until the operator answers. Without a provider (a program without a GUI),
// or headless (LUMENO_HEADLESS=1, for library tests), a box returns at once
// as if OK was pressed. Tests install a capture, which sees every box and
// answers it.
#include <functional>
#include <string_view>

namespace plat {

// Box type: a single OK button.
constexpr unsigned kMbOk = 0;
// Result: the OK button.
constexpr int kIdOk = 1;

// True when boxes are not to be shown (LUMENO_HEADLESS=1).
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
