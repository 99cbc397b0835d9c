#pragma once
// Shows the wait state (busy cursor) for its lifetime and puts back what was
// shown before. Inactive when there is no GUI application.
class WaitState {
public:
    explicit WaitState(bool active = true);
    ~WaitState();
    WaitState(const WaitState&) = delete;
    WaitState& operator=(const WaitState&) = delete;

private:
    bool mActive = false;
};
