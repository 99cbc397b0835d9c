#pragma once
// One stored record of a QMT instrument that has reference measurements;
// its children are those references, read from the instrument on each call.
#include "Language.h"
#include "objectId.h"

class ObjectIdQMTRef : public objectId {
public:
    // number: the record's number in the instrument, from 1.
    explicit ObjectIdQMTRef(int number);

    int GetType() const override { return TypeQMTRef; }
    bool GetChildren(std::vector<std::shared_ptr<objectId>>& children, const FlagSet& flags) override;
    bool Match(const FlagSet& flags) const override;
    int GetNumber() const { return mNumber; }

private:
    TextSegment mTexts;
    int mNumber;
};
