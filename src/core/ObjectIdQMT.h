#pragma once
// Root of the tree of the instrument's stored measurements (filled in later).
class ObjectIdQMT {
public:
    virtual ~ObjectIdQMT() = default;
};
