#pragma once
// The counted wait cursor over Qt's override cursor: each begin shows it
// once more, each end takes one back; an end without a begin does nothing.
// GUI thread.
class WaitCursor {
public:
    static void begin();
    static void end();
    // Begins not yet ended.
    static int count();
};
