#pragma once
// The program's pictures, drawn at run time: the main view's start-up
// picture (bitmap 145) and the soft keyboard (bitmap 134), the latter from
// the same key table as the keyboard's hit test.
#include <QPixmap>

inline constexpr int IDB_STARTUP_PICTURE = 145;
// The start-up picture's size: centred on the 640 x 480 client area by its
// offsets W / 2 - 264 and H / 2 - 150.
inline constexpr int kStartUpPictureWidth = 528;
inline constexpr int kStartUpPictureHeight = 300;

QPixmap startUpPicture();
QPixmap keyboardPicture();
