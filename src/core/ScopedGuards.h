#pragma once
// Scoped helpers of the idle handler: the post office's application lock and
// a guard over a global flag.
#include "PostOffice.h"

// Holds the application lock from a successful Lock until the end of the scope.
class ApplicationLock {
public:
    ApplicationLock() = default;
    ~ApplicationLock() {
        if (mLocked) PostOffice::Instance().UnlockApplication();
    }
    ApplicationLock(const ApplicationLock&) = delete;
    ApplicationLock& operator=(const ApplicationLock&) = delete;
    bool Lock() {
        mLocked = PostOffice::Instance().LockApplication();
        return mLocked;
    }

private:
    bool mLocked = false;
};

// Remembers a flag's value and writes it back when the scope ends.
class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : mFlag(flag), mSaved(flag) {}
    ~FlagGuard() { mFlag = mSaved; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;
    bool Get() const { return mFlag; }
    void Set(bool value) { mFlag = value; }

private:
    bool& mFlag;
    bool mSaved;
};
