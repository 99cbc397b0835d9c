#pragma once
// The root of the tree of a QMT instrument's stored measurements, as the
// object service hands it out. Its children are the current measurement and
// the stored records (each with references an ObjectIdQMTRef beside its
// measurement). Reading asks the instrument; each call reads afresh.
#include "Language.h"
#include "objectId.h"

class ObjectIdQMT : public objectId {
public:
    ObjectIdQMT();

    int GetType() const override { return TypeQMT; }
    bool GetChildren(std::vector<std::shared_ptr<objectId>>& children, const FlagSet& flags) override;
    bool Match(const FlagSet& flags) const override;

private:
    TextSegment mTexts;
};
