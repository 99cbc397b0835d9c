/*
 * Holds the name, info text, date and time of a published object, moves them to and from keyed
 * text, and ends the object when its count runs out. Write and Read share the same three keys and
 * have to change together. ObjectText calls the virtual Write, so a derived object's own keys
 * appear in its text too.
 */
#include "objectId.h"

#include <QDateTime>
#include <sstream>

#include "ASCIIFile.h"

objectId::objectId() {
    const QDateTime now = QDateTime::currentDateTime();
    mDate = now.date();
    const QTime t = now.time();
    // Drops the milliseconds, because PutDate is given whole seconds and the time read back would
    // otherwise differ from the one in memory.
    mTime = QTime(t.hour(), t.minute(), t.second());
}

// The base is built fresh, so the copy is not tied to the shared pointers that own the other
// object.
objectId::objectId(const objectId& other)
    : std::enable_shared_from_this<objectId>(),
      mName(other.mName),
      mInfo(other.mInfo),
      mDate(other.mDate),
      mTime(other.mTime) {}

objectId& objectId::operator=(const objectId& other) {
    // The count belongs to this object, not to the one copied.
    mName = other.mName;
    mInfo = other.mInfo;
    mDate = other.mDate;
    mTime = other.mTime;
    return *this;
}

void objectId::Write(ASCIIFile& file) const {
    file.PutString("ID", mName);
    file.PutString("Info", mInfo);
    file.PutDate("Date", mDate.year(), mDate.month(), mDate.day(), mTime.hour(), mTime.minute(), mTime.second());
}

bool objectId::Read(ASCIIFile& file) {
    String text;
    if (file.GetString("ID", text)) mName = text;
    if (file.GetString("Info", text)) mInfo = text;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (file.GetDate("Date", year, month, day, hour, minute, second)) {
        const QDate date(year, month, day);
        const QTime time(hour, minute, second);
        // Date and time are taken together or not at all: 31 February with a good time changes
        // neither.
        if (date.isValid() && time.isValid()) {
            mDate = date;
            mTime = time;
        }
    }
    return true;
}

bool objectId::GetBitmap(QImage& /*bitmap*/) const { return false; }

bool objectId::GetChildren(std::vector<std::shared_ptr<objectId>>& /*children*/, const FlagSet& /*flags*/) {
    return false;
}

bool objectId::Match(const FlagSet& /*flags*/) const { return false; }

int objectId::Release() {
    if (--mRefCount > 0) return mRefCount;
    // Keeps the count from going below 0 when Release is called again on an object that shared
    // pointers still hold.
    mRefCount = 0;
    // An object held by shared pointers is deleted by the last of them.
    if (weak_from_this().expired()) delete this;
    return 0;
}

String ObjectText(const objectId& object, int version) {
    std::ostringstream text;
    ASCIIFile file(text);
    file.SetVersion(version);
    object.Write(file);
    return text.str();
}
