#pragma once

// Inside the recording model only: the JSON conventions of the package files
// over nlohmann-json. Decoding problems are thrown as DecodeFailure and
// encoding problems as EncodeFailure; both are caught before they leave the
// model's functions.

#include "platform/core/Clock.h"

#include <QByteArrayView>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pelmar::recording_json {

using Json = nlohmann::json;

// Where decoding failed, outermost key first, and what was wrong there.
struct DecodeFailure {
    std::vector<std::variant<std::string, std::size_t>> path;
    QString problem;      // completes the path: "is missing"
    bool clause = false;  // the problem is a whole clause about the document

    // "cursor"[12]."time" is missing; the top level is not an object.
    QString message() const;
};

struct EncodeFailure {
    QString message;  // "zooms"[0]."level" is not a finite number
};

[[noreturn]] void fail(const QString& problem);

// Runs `read` and names `key` (or the index) in a failure coming out of it.
template <class F>
auto within(const char* key, F&& read) -> decltype(read()) {
    try {
        return read();
    } catch (DecodeFailure& failure) {
        failure.path.insert(failure.path.begin(), std::string(key));
        throw;
    }
}
template <class F>
auto withinIndex(std::size_t index, F&& read) -> decltype(read()) {
    try {
        return read();
    } catch (DecodeFailure& failure) {
        failure.path.insert(failure.path.begin(), index);
        throw;
    }
}

// The document; bad JSON, numbers out of range and bad UTF-8 fail.
Json parse(QByteArrayView bytes);

// Told the elements of a streamed array event by event, as they are read.
class ElementEvents {
public:
    virtual ~ElementEvents() = default;
    virtual void begin() = 0;                    // an array under the key starts
    virtual void value(Json&& scalar) = 0;       // null, a Boolean, a number or a string
    virtual void open(bool object) = 0;          // an object or an array starts
    virtual void key(const std::string& name) = 0;
    virtual void close() = 0;                    // the innermost open object or array ends
};

struct StreamedArray {
    std::string_view key;
    ElementEvents* events;
};

// parse(), except that when a member of the top-level object named in
// `arrays` is an array its contents go to that entry's events as they are
// read and are never kept: the document holds an empty array there. A long
// list of small records thus never exists as a document. As with parse(), a
// key given twice keeps its last value (`begin` tells of each array under it).
// Plain text as our writer makes it is read by a quicker reader of our own;
// on anything else nlohmann's parser reads it again from the start, so an
// array may begin twice.
Json parseStreaming(QByteArrayView bytes, std::span<const StreamedArray> arrays);
// The same, with the bytes pulled from `input` as the parser goes; reading
// again from the start seeks `input` back to its position 0.
Json parseStreaming(std::streambuf& input, std::span<const StreamedArray> arrays);

// Values, each failing when the JSON does not convert.
double number(const Json& value);
bool boolean(const Json& value);
QString string(const Json& value);
QUuid uuid(const Json& value);
QPointF point(const Json& value);
QSizeF size(const Json& value);
QRectF rect(const Json& value);
QUrl url(const Json& value);
Clock::TimePoint date(const Json& value);
quint32 uint32(const Json& value);
int int32(const Json& value);

// Writes the package files' layout straight into `out`: two-space indent,
// "key" : value, every "/" escaped, numbers in their shortest exact form.
// Members must come in ascending key order (the writer stops the program
// otherwise: it is a mistake in the record's code); a number that is not
// finite throws EncodeFailure naming its key path.
class Writer {
public:
    explicit Writer(std::string& out) : out_(&out) {}
    // A writer that writes nothing and only checks, as writing does, that
    // every number is finite: as quick as a walk over the record.
    Writer() = default;

    void beginObject() { open('{', true); }
    void endObject() { close('}'); }
    void beginArray() { open('[', false); }
    void endArray() { close(']'); }
    // Starts the next member of the current object.
    Writer& key(std::string_view name);

    void number(double value);
    void integer(std::int64_t value);
    void boolean(bool value);
    void string(std::string_view utf8);
    void text(const QString& value);
    void point(QPointF value);         // [x, y]
    void size(QSizeF value);           // [width, height]
    void rect(const QRectF& value);    // [[x, y], [width, height]]
    void uuid(const QUuid& value);     // upper case
    void url(const QUrl& value);       // fully encoded
    void date(Clock::TimePoint time);  // UTC, whole seconds, "Z"

private:
    struct Frame {
        bool object;
        std::size_t count = 0;
        std::string_view key{};
    };
    void element();  // the separator and indent before a value
    void open(char bracket, bool object);
    void close(char bracket);
    QString path() const;

    std::string* out_ = nullptr;
    std::vector<Frame> frames_;
    bool keyed_ = false;  // a key was just written; its value follows on the line
};

// A variant case from its stored string, case-sensitive.
template <class E, std::size_t N>
E variantCase(const Json& value, const std::array<E, N>& cases) {
    const QString raw = string(value);
    for (E each : cases)
        if (rawValue(each) == raw) return each;
    QStringList names;
    for (E each : cases) names << u'"' + rawValue(each) + u'"';
    fail(QStringLiteral("is not one of ") + names.join(QStringLiteral(", ")));
}

// The members of one object without the object: a short list kept from one
// object to the next of a streamed array, so that reading thousands of them
// allocates next to nothing. A key given twice keeps its last value, as in a
// document.
class Members {
public:
    void clear() { members_.clear(); }
    // The member's value, null when the key is new.
    Json& slot(const std::string& key);
    // The member, or nullptr when it is absent.
    const Json* find(std::string_view key) const;

private:
    std::vector<std::pair<std::string, Json>> members_;
};

// An object being read: members are found by key, and a failure inside one
// names its key.
class Object {
public:
    explicit Object(const Json& value);
    explicit Object(const Members& members) : members_(&members) {}

    // The member, or nullptr when it is absent or null.
    const Json* find(const char* key) const;

    template <class F>
    auto required(const char* key, F&& read) const -> decltype(read(std::declval<const Json&>())) {
        const Json* member = find(key);
        if (!member) within(key, [] { fail(QStringLiteral("is missing")); });
        return within(key, [&] { return read(*member); });
    }
    template <class T, class F>
    T optional(const char* key, F&& read, T fallback) const {
        const Json* member = find(key);
        if (!member) return fallback;
        return within(key, [&] { return T(read(*member)); });
    }

private:
    const Json* value_ = nullptr;
    const Members* members_ = nullptr;
};

// A list whose elements each read with `read`; one bad element fails it all.
template <class T, class F>
QList<T> list(const Json& value, F&& read) {
    if (!value.is_array()) fail(QStringLiteral("is not an array"));
    QList<T> result;
    result.reserve(qsizetype(value.size()));
    std::size_t index = 0;
    for (const Json& element : value) {
        withinIndex(index, [&] { result.append(read(element)); });
        ++index;
    }
    return result;
}

// The elements of a streamed array, each an object read as it closes from
// its members alone: no element is ever a document of its own. Anything
// but an object fails as Object does. After the first failure the rest is
// only passed over.
class StreamedObjects : public ElementEvents {
public:
    void begin() final;
    void value(Json&& scalar) final;
    void open(bool object) final;
    void key(const std::string& name) final;
    void close() final;

protected:
    // A new array: what the last one gave is dropped.
    virtual void restart() = 0;
    // The next element, read; a DecodeFailure thrown here is the array's.
    virtual void element(const Object& object) = 0;
    const std::optional<DecodeFailure>& failure() const { return failure_; }

private:
    void finish();

    Members members_;
    std::optional<DecodeFailure> failure_;
    std::size_t index_ = 0;
    int depth_ = 0;            // 0: between elements; 1: in an element; more: in a member's value
    bool isObject_ = false;    // the current element is an object
    Json* slot_ = nullptr;     // the value of the member being read
    std::vector<Json*> open_;  // the open containers of that value
    Json* member_ = nullptr;   // where the next value of the innermost open object goes
};

// A streamed array read into a list with `read(const Object&)`, the list to
// be taken by the record once it reaches the array's key, in its turn: the
// record's failures come in the same order as from a whole document.
template <class T, class Read>
class StreamedList final : public StreamedObjects {
public:
    explicit StreamedList(Read read) : read_(std::move(read)) {}

    // The list for the record's member `value`, which the document holds as
    // an empty array when the array was streamed.
    QList<T> take(const Json& value) {
        if (!value.is_array()) fail(QStringLiteral("is not an array"));
        if (failure()) throw *failure();
        return std::move(items_);
    }

private:
    void restart() override { items_.clear(); }
    void element(const Object& object) override { items_.append(read_(object)); }

    Read read_;
    QList<T> items_;
};

}  // namespace pelmar::recording_json
