#pragma once
// Two-way table between the values of an enumeration and their texts.
//
// Each instance (E, T) has one table of (value, text) pairs, filled once per
// process, the first time a converter of the instance is built, by
// EnumConverterFill<E, T>::Fill. An instance declares that specialisation
// beside its value type; without it the converter does not compile:
//
//   template <> struct EnumConverterFill<InstrumentVendor, std::string> {
//       static void Fill(std::vector<std::pair<InstrumentVendor, std::string>>& table);
//   };
#include <exception>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ColourTypes.h"

class EnumConverterException : public std::exception {
public:
    explicit EnumConverterException(std::string message) : mMessage(std::move(message)) {}
    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mMessage;
};

template <typename E, typename T> struct EnumConverterFill;   // Fill(std::vector<std::pair<E, T>>&)

template <typename E, typename T> class EnumConverter {
    // With one type for both the two constructors could not be told apart.
    static_assert(!std::is_same_v<E, T>, "value and text types must differ");

public:
    using Table = std::vector<std::pair<E, T>>;

    // Text to value; use ToEnum.
    explicit EnumConverter(const T& text) : mText(text), mHasText(true) { InitTable(); }
    // Value to text; use ToText.
    explicit EnumConverter(const E& value) : mValue(value), mHasValue(true) { InitTable(); }

    // The value of the first pair with the text; "Unknown String" when none.
    E ToEnum() const {
        if (mHasText)
            for (const auto& [value, text] : *mTable)
                if (text == mText) return value;
        throw EnumConverterException("Unknown String");
    }

    // The text of the first pair with the value; "Unknown Enum" when none.
    T ToText() const {
        if (mHasValue)
            for (const auto& [value, text] : *mTable)
                if (value == mValue) return text;
        throw EnumConverterException("Unknown Enum");
    }

    // Fills the instance's table unless it is filled already.
    void InitTable() {
        Storage& s = GetStorage();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.filled) {
            s.table.clear();
            EnumConverterFill<E, T>::Fill(s.table);
            s.filled = true;
        }
        mTable = &s.table;
    }

    const Table& GetTable() const { return *mTable; }

private:
    struct Storage {
        std::mutex mutex;
        Table table;
        bool filled = false;
    };
    static Storage& GetStorage() {
        static Storage storage;
        return storage;
    }

    // Copies, so that a converter built from a temporary stays valid.
    // Copies, so that a converter built from a temporary never dangles.
    T mText {};
    E mValue {};
    bool mHasText = false;
    bool mHasValue = false;
    const Table* mTable = nullptr;
};

// Filter codes and the filter indexes of the instruments' filter lists.
template <> struct EnumConverterFill<ValueFilterType, int> {
    static void Fill(std::vector<std::pair<ValueFilterType, int>>& table) {
        table.emplace_back(static_cast<ValueFilterType>(1), 0);
        table.emplace_back(static_cast<ValueFilterType>(2), 1);
        table.emplace_back(static_cast<ValueFilterType>(5), 3);
        table.emplace_back(static_cast<ValueFilterType>(3), 2);
    }
};

using FilterCodeConverter = EnumConverter<ValueFilterType, int>;
