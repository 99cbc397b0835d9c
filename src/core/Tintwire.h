#pragma once
// The object service through which applications browse stored measurements.
#include <memory>

class ObjectIdQMT;

class Tintwire {
public:
    static void CreateInstance(std::shared_ptr<ObjectIdQMT> root);
    static Tintwire* Instance();

private:
    std::shared_ptr<ObjectIdQMT> mRoot;
};
