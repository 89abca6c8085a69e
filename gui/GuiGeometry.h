#pragma once
// Client coordinates in pixels, as the window layer hands them over.

struct GuiPoint {
    int x = 0;
    int y = 0;
};

struct GuiRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

inline bool operator==(const GuiRect& a, const GuiRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
