#pragma once

namespace vardeen {

class MWindow;

// Keeps a result that exists only in memory from being thrown away without a word: the
// workspace's actions that would drop it (Open, Reset, Trend Analysis, Log Out, closing
// the window) ask Save / Discard / Cancel first.
class UnsavedGuard {
public:
    // A reply to either analysis has become the workspace's result.
    void resultTaken();
    // The result has been written to its file.
    void resultSaved();

    // True when `window`'s action may go on: there is no unsaved result, or the user chose
    // Discard, or chose Save and the save succeeded. Cancel, or a save that did not
    // happen, leaves everything as it was.
    bool mayDrop(MWindow& window) const;

    // Asks the same question when the window that shows a workspace is closed.
    static void watchClose();

private:
    bool unsaved_ = false;
};

} // namespace vardeen
