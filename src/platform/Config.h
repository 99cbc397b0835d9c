#pragma once
// The three ini files of a process: the application ini (program folder),
// the user ini (config folder) and the framework's TALVEX.INI.
#include <memory>
#include <optional>
#include <string>

#include "IniFile.h"
#include "Numbers.h"

class ConfigBase {
public:
    explicit ConfigBase(std::string path) : mIni(std::move(path)) {}
    std::string ReadKey(const std::string& section, const std::string& key, const std::string& def = "") const {
        return mIni.ReadKey(section, key, def);
    }
    bool WriteKey(const std::string& section, const std::string& key, const std::string& value) {
        return mIni.WriteKey(section, key, value);
    }
    const std::string& Path() const { return mIni.Path(); }
    // A key that holds a whole decimal number of T: nothing when it is not
    // set (or empty) and when its text is no such number, which is logged.
    template <typename T> std::optional<T> ReadNumber(const std::string& section, const std::string& key) const {
        const std::string text = mIni.ReadKey(section, key, "");
        if (text.empty()) return std::nullopt;
        std::optional<T> value = Numbers::Parse<T>(text);
        if (!value) mIni.ReportNotANumber(section, key, text, "the key takes its default");
        return value;
    }
    // A key read as strtol reads it: leading blanks, a sign and the digits
    // that follow (def when the key is not set, 0 for a text without
    // digits). A text that is more or other than a number is logged.
    long ReadLeadingInteger(const std::string& section, const std::string& key, const std::string& def) const {
        const std::string text = mIni.ReadKey(section, key, def);
        const long value = Numbers::LeadingInteger(text);
        if (!text.empty() && !Numbers::Parse<long>(text))
            mIni.ReportNotANumber(section, key, text, "read as " + std::to_string(value));
        return value;
    }

private:
    IniFile mIni;
};

// Each of the three is a process-wide singleton. Instance() creates a default
// one when nobody created it yet, so every caller gets a usable object.
template <typename Derived> class ConfigSingleton : public ConfigBase {
public:
    using ConfigBase::ConfigBase;
    static Derived& Instance() {
        if (!Holder()) Holder() = std::make_unique<Derived>(Derived::DefaultPath());
        return *Holder();
    }
    static void Create(const std::string& path) { Holder() = std::make_unique<Derived>(path); }
    static void Destroy() { Holder().reset(); }

private:
    static std::unique_ptr<Derived>& Holder() {
        static std::unique_ptr<Derived> holder;
        return holder;
    }
};

class AppConfig : public ConfigSingleton<AppConfig> {
public:
    using ConfigSingleton::ConfigSingleton;
    // Program folder + "qmtser.ini".
    static std::string DefaultPath();
    static void CreateAppConfig(const std::string& path, const std::string& /*version*/) { Create(path); }
    // Installed, the program folder is read-only and the write fails: the
    // file stays as it is (its values are still read), and the first
    // failure of the process is logged in one line, without a box.
    bool WriteKey(const std::string& section, const std::string& key, const std::string& value);
};

class UserConfig : public ConfigSingleton<UserConfig> {
public:
    using ConfigSingleton::ConfigSingleton;
    // Config folder + "QMTSER.ini".
    static std::string DefaultPath();
    // name: the file name ("QMTSER.ini"); it lies in the config folder.
    static void CreateUserConfig(const std::string& name, const std::string& /*version*/);
};

class TALVEXConfig : public ConfigSingleton<TALVEXConfig> {
public:
    using ConfigSingleton::ConfigSingleton;
    // Config folder + "TALVEX.INI".
    static std::string DefaultPath();
    static void CreateTALVEXConfig(const std::string& path) { Create(path); }
};
