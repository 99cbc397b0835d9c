#include "Tintwire.h"

#include "ObjectIdQMT.h"

namespace {
std::unique_ptr<Tintwire>& Holder() {
    static std::unique_ptr<Tintwire> holder;
    return holder;
}
}  // namespace

void Tintwire::CreateInstance(std::shared_ptr<ObjectIdQMT> root) {
    Holder() = std::make_unique<Tintwire>();
    Holder()->mRoot = std::move(root);
}

Tintwire* Tintwire::Instance() { return Holder().get(); }
