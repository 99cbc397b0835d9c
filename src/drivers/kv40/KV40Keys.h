#pragma once
// The modifier keys the KV40 drivers look at (Ctrl and Shift open the
// communication log; the older driver also reads Alt). One probe serves
// both drivers, so tests hold keys down by replacing it.
#include <functional>

struct HeldKeys {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
};

class KV40Keys {
public:
    // The keys held at this moment; none without a GUI application.
    static HeldKeys Held();
    // Replaces the keyboard; an empty function restores it.
    using Probe = std::function<HeldKeys()>;
    static void SetProbe(Probe probe);
};
