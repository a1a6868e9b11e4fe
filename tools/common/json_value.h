// A small JSON reader and writer for the radio service's lines: the whole
// of JSON, values kept in order, nothing beyond what the protocol needs.
#ifndef JSON_VALUE_H
#define JSON_VALUE_H

#include <string>
#include <vector>

namespace json {

struct Member;

struct Value {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::vector<Member> members;  // a vector may hold a type still incomplete here
    std::string raw;  // an object's or array's own text, as it came

    // The member of an object by its key, or nullptr.
    const Value *get(const std::string &key) const;
    bool is(Kind wanted) const { return kind == wanted; }
};

struct Member {
    std::string key;
    Value value;
};

// The one value of text (nothing but spaces around it); false with the
// problem in a few words.
bool parse(const std::string &text, Value &value, std::string &problem);

// text as a JSON string, quotes included.
std::string quote(const std::string &text);

}  // namespace json

#endif
