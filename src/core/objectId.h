#pragma once
// The base of every published object: the things that client applications
// browse through the object service (the instrument's memory, its stored
// records, measurement values). An object has a display name, an
// information text, a date and a time of day, writes itself as text and may
// have children.
//
// Objects are kept either by their own reference count (AddRef/Release) or
// by shared pointer. Release never deletes an object that a shared pointer
// owns; the last shared pointer does.
#include <QDate>
#include <QTime>
#include <memory>
#include <vector>

#include "FlagSet.h"
#include "String.h"

class ASCIIFile;
class QImage;

class objectId : public std::enable_shared_from_this<objectId> {
public:
    // Type codes of the published-object classes (GetType).
    enum Type { TypeRoot = 0, TypeBase = 5, TypeMeasValue = 6, TypeQMT = 7, TypeQMTRef = 8 };

    // Name and info empty; date and time are the moment of construction, to
    // the second.
    objectId();
    // A copy is a new object: its count starts at 1.
    objectId(const objectId& other);
    objectId& operator=(const objectId& other);
    virtual ~objectId() = default;

    // Writes the keys "ID" (the name), "Info" and "Date" (date and time).
    virtual void Write(ASCIIFile& file) const;
    // Reads the keys that Write wrote; a missing or malformed key leaves its
    // field as it was. Always true: the base has nothing it must find.
    virtual bool Read(ASCIIFile& file);
    // A small picture of the object; false when it has none.
    virtual bool GetBitmap(QImage& bitmap) const;
    virtual int GetType() const { return TypeBase; }
    // Appends the object's children; false when it has none to give.
    virtual bool GetChildren(std::vector<std::shared_ptr<objectId>>& children, const FlagSet& flags);
    virtual bool Match(const FlagSet& flags) const;

    const String& GetName() const { return mName; }
    void SetName(const String& name) { mName = name; }
    const String& GetInfo() const { return mInfo; }
    void SetInfo(const String& info) { mInfo = info; }
    const QDate& GetDate() const { return mDate; }
    void SetDate(const QDate& date) { mDate = date; }
    const QTime& GetTime() const { return mTime; }
    void SetTime(const QTime& time) { mTime = time; }

    // Returns the count before the increment.
    int AddRef() { return mRefCount++; }
    // Returns the new count; at 0 the object is deleted (unless a shared
    // pointer owns it) and must not be touched again.
    int Release();

private:
    int mRefCount = 1;
    String mName;
    String mInfo;
    QDate mDate;
    QTime mTime;
};

// The object's text as the object service and the new-measurement notice hand
// it out: written through an ASCIIFile of the given version.
String ObjectText(const objectId& object, int version = 2);
