#pragma once
// Registry of process-wide objects, deleted together at the end of Main.
#include <memory>
#include <string>

class TBSingleton {
public:
    explicit TBSingleton(std::string name);
    virtual ~TBSingleton();
    const std::string& GetName() const { return mName; }

    // Takes ownership of a registered object.
    static void Register(std::unique_ptr<TBSingleton> object);
    static TBSingleton* Find(const std::string& name);
    // Hands a registered object back to the caller (null when none has
    // that name); the registry forgets it.
    static std::unique_ptr<TBSingleton> Unregister(const std::string& name);
    // Deletes every registered object, the last registered first.
    static void DeleteAllSingleton();

private:
    std::string mName;
};
