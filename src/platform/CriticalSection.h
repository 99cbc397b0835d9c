#pragma once
// A scoped lock identified by its name: every CriticalSection of one name in
// the process shares one recursive mutex. Released when the scope ends.
#include <mutex>
#include <string>

class CriticalSection {
public:
    explicit CriticalSection(const std::string& name);
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    std::recursive_mutex& mMutex;
};
