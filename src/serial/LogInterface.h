/*
 * Declares the callbacks that hand traffic to a listener, as text or as raw bytes behind a prefix,
 * independent of how it is displayed.
 */
#pragma once
// A listener that shows port traffic.
#include <string>
#include <vector>

#include "String.h"

class LogInterface {
public:
    virtual ~LogInterface() = default;
    virtual void LogText(const String& text) = 0;
    virtual void Log(const std::string& text) = 0;
    virtual void LogTextBytes(const String& prefix, const std::vector<unsigned char>& data) = 0;
    virtual void LogBytes(const std::string& prefix, const std::vector<unsigned char>& data) = 0;
};
